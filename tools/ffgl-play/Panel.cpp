/*
 * Draws the control panel with Dear ImGui and reports what the user did. After init(), each frame
 * calls begin() and then draw(), which reads the current state from PanelView, edits PanelControls
 * in place and appends requests to PanelActions; parameter values are not changed here but queued
 * as settings for the caller. Between frames the panel keeps text being edited, event buttons
 * waiting for release and the screen rectangles of its controls.
 */
#include "tools/ffgl-play/Panel.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace play {
namespace {

constexpr float kPanelWidth = 340.0f;

// A slider's text: the plugin's own display text, with '%' kept literal.
std::string SliderFormat(const std::string& display, float value) {
    std::string text = display;
    if (text.empty()) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3f", value);
        text = buf;
    }
    // The slider treats this text as a printf format, so "50%" has to become "50%%" to appear as
    // written and not be read as a conversion.
    std::string out;
    for (char c : text) {
        out.push_back(c);
        if (c == '%') out.push_back('%');
    }
    return out;
}

int NearestOption(const render::ParamInfo& p, float value) {
    int best = 0;
    float bestDist = INFINITY;
    for (size_t i = 0; i < p.optionValues.size(); ++i) {
        const float d = std::fabs(p.optionValues[i] - value);
        if (d < bestDist) {
            bestDist = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// The control itself, without its label (which sits to its right).
// The plugin's "stage ms stage ms ..." line as a small table, three stages
// to a row.
void StageTimes(const std::string& line) {
    std::istringstream in(line);
    std::string stage, ms;
    int n = 0;
    ImGui::TextDisabled("GPU ms per stage");
    // Words are read in pairs, so a last stage without a time is left out.
    while (in >> stage >> ms) {
        // The second and third entries of a row start at x = 116 and 224; every third entry skips
        // this and begins a new line.
        if (n % 3 != 0) ImGui::SameLine(static_cast<float>(n % 3) * 108.0f + 8.0f);
        ImGui::Text("%s %.2f", stage.c_str(), std::atof(ms.c_str()));
        ++n;
    }
}

// Describes the item submitted last, so it must be called right after it. That item's rectangle
// includes the label on its right, and the width limit cuts the label off.
Rect ItemRect(float controlWidth) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const float w = std::min(controlWidth, b.x - a.x);
    return Rect{static_cast<int>(a.x), static_cast<int>(a.y), static_cast<int>(w), static_cast<int>(b.y - a.y)};
}

render::ParamSetting Number(uint32_t index, float value) {
    render::ParamSetting s;
    s.index = index;
    s.value = value;
    return s;
}

}  // namespace

bool Panel::init(GLFWwindow* window, std::string* error) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no imgui.ini left in the user's folder
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui::GetStyle().Alpha = 0.92f;
    // `true` lets the backend install its own GLFW callbacks, which pass events on to those
    // already set on the window. Callbacks set later would replace them and cut the panel off from
    // input.
    if (!ImGui_ImplGlfw_InitForOpenGL(window, true)) {
        ImGui::DestroyContext();
        if (error) *error = "the panel cannot attach to the window";
        return false;
    }
    if (!ImGui_ImplOpenGL3_Init("#version 410 core")) {
        // Each failure undoes just the steps that had worked, in reverse order, and ready_ stays
        // false so shutdown() has nothing left to do.
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
        if (error) *error = "the panel cannot use this OpenGL context";
        return false;
    }
    ready_ = true;
    return true;
}

// The renderer and window backends go before the context because both keep their state in it. A
// repeated call does nothing.
void Panel::shutdown() {
    if (!ready_) return;
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    ready_ = false;
}

// Needs a successful init(). Both backends must prepare their frame before ImGui::NewFrame(),
// which uses the window size and input they supply.
void Panel::begin() {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
}

// ready_ is tested first because GetIO() needs a live context.
bool Panel::wantsKeyboard() const { return ready_ && ImGui::GetIO().WantCaptureKeyboard; }

void Panel::draw(bool shown, const PanelView& view, PanelControls& controls, PanelActions& actions) {
    // An event button sends 1 when clicked and 0 at the next draw, so the plugin can see a press
    // and a release. This runs outside `shown`, so hiding the panel right after a click does not
    // leave the event held.
    for (int index : eventRelease_) actions.changes.push_back(Number(static_cast<uint32_t>(index), 0.0f));
    eventRelease_.clear();
    if (shown) {
        // Leaves 8 pixels above and below: a window 720 high gives a panel of 704. The floor of
        // 100 keeps the size usable in a very small window.
        const float height = ImGui::GetIO().DisplaySize.y - 16.0f;
        ImGui::SetNextWindowPos(ImVec2(8, 8), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(kPanelWidth, height > 100.0f ? height : 100.0f), ImGuiCond_Always);
        ImGui::Begin(view.title.c_str(), nullptr,
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                         ImGuiWindowFlags_NoSavedSettings);
        // A negative width makes controls stop 120 pixels short of the right edge, which leaves
        // room for their labels.
        ImGui::PushItemWidth(-120.0f);

        ImGui::Text("%s  %dx%d", view.inputName.c_str(), view.width, view.height);
        if (view.passTimesOn)
            ImGui::Text("%.1f fps  frame %.2f ms", view.fps, view.frameMs);
        else
            ImGui::Text("%.1f fps  frame %.1f ms  plugin GPU %.1f ms", view.fps, view.frameMs, view.pluginMs);
        if (view.passTimesOn) {
            if (view.passTimes.empty())
                ImGui::TextDisabled("stage times: waiting for the plugin");
            else
                StageTimes(view.passTimes);
        }
        ImGui::Separator();

        ImGui::Checkbox("Bypass (B)", &controls.bypass);
        ImGui::SameLine();
        ImGui::Checkbox("Pause (Space)", &controls.paused);
        // The entries follow the order of the Background enum, and the test for 2 below relies on
        // Colour being last.
        const char* backgrounds[] = {"Checkerboard", "Black", "Colour"};
        ImGui::Combo("Background (G)", &controls.background, backgrounds, 3);
        if (controls.background == 2) ImGui::ColorEdit3("Colour", controls.colour, ImGuiColorEditFlags_NoInputs);
        ImGui::Text("%.1f BPM", view.bpm);
        ImGui::SameLine();
        if (ImGui::Button("Tap (T)")) actions.tap = true;
        ImGui::SameLine();
        if (ImGui::Button("Screenshot (S)")) actions.screenshot = true;
        ImGui::SameLine();
        if (ImGui::Button("Reset")) actions.reset = true;
        if (view.midi) {
            ImGui::Checkbox("MIDI learn", &controls.midiLearn);
            rects_["MIDI learn"] = ItemRect(kPanelWidth);
            ImGui::SameLine();
            if (!view.midiArmed.empty())
                ImGui::TextColored(ImVec4(1.0f, 0.8f, 0.2f, 1.0f), "move a controller for %s", view.midiArmed.c_str());
            else if (controls.midiLearn)
                ImGui::TextDisabled("click a parameter");
        }
        ImGui::Separator();

        const std::vector<render::ParamInfo>& params = *view.params;
        // A different parameter count means the buffers no longer line up with the list, so both
        // are rebuilt together and any unfinished typing is lost.
        if (texts_.size() != params.size()) {
            texts_.assign(params.size(), std::string());
            editing_.assign(params.size(), false);
        }
        for (size_t i = 0; i < params.size(); ++i) {
            const render::ParamInfo& p = params[i];
            const float value = i < view.values.size() ? view.values[i] : 0.0f;
            // ImGui identifies controls by label. The part after "##" is not displayed but keeps
            // two parameters with the same display name apart.
            const std::string label = p.displayName + "##" + std::to_string(p.index);
            const float controlWidth = ImGui::CalcItemWidth();
            // Remembered so that learn mode can drop what this one parameter queues below.
            const size_t changesBefore = actions.changes.size();
            if (p.isText()) {
                // The field shows the plugin's text except while it is edited.
                if (!editing_[i] && i < view.texts.size()) texts_[i] = view.texts[i];
                const bool enter = ImGui::InputText(label.c_str(), &texts_[i], ImGuiInputTextFlags_EnterReturnsTrue);
                // Takes effect in the next frame: while the field is active, the plugin's text no
                // longer overwrites what is being typed.
                editing_[i] = ImGui::IsItemActive();
                // Text is sent when editing ends, by Enter or by leaving the field after a change,
                // rather than at each keystroke.
                if (enter || ImGui::IsItemDeactivatedAfterEdit()) {
                    render::ParamSetting s;
                    s.index = p.index;
                    s.text = true;
                    s.textValue = texts_[i];
                    actions.changes.push_back(s);
                }
            } else if (p.isOption() && !p.options.empty()) {
                // options and optionValues are used as parallel lists: the index found among the
                // values selects the name to show.
                int current = NearestOption(p, value);
                const int before = current;
                if (ImGui::BeginCombo(label.c_str(), p.options[static_cast<size_t>(current)].c_str())) {
                    for (size_t k = 0; k < p.options.size(); ++k) {
                        const bool selected = static_cast<int>(k) == current;
                        if (ImGui::Selectable(p.options[k].c_str(), selected)) current = static_cast<int>(k);
                        // Added only while the list is open, under keys such as "Mode=Soft";
                        // entries from an earlier opening stay in the map.
                        rects_[p.name + "=" + p.options[k]] = ItemRect(kPanelWidth);
                        if (selected) ImGui::SetItemDefaultFocus();
                    }
                    ImGui::EndCombo();
                }
                // Only a different choice is sent, so a value between two options is not snapped
                // to the nearest just by being shown.
                if (current != before && static_cast<size_t>(current) < p.optionValues.size())
                    actions.changes.push_back(Number(p.index, p.optionValues[static_cast<size_t>(current)]));
            } else if (p.type == ffgl::FF_TYPE_BOOLEAN) {
                bool on = value > 0.5f;
                if (ImGui::Checkbox(label.c_str(), &on)) actions.changes.push_back(Number(p.index, on ? 1.0f : 0.0f));
            } else if (p.type == ffgl::FF_TYPE_EVENT) {
                if (ImGui::Button(label.c_str())) {
                    actions.changes.push_back(Number(p.index, 1.0f));
                    eventRelease_.push_back(static_cast<int>(p.index));
                }
            } else {
                // The slider moves a copy. The value is read from the view again in the next
                // frame, so a move lasts only if the caller applies the queued change.
                float v = value;
                const float lo = p.hasRange ? p.min : 0.0f, hi = p.hasRange ? p.max : 1.0f;
                const std::string display = i < view.displays.size() ? view.displays[i] : std::string();
                if (ImGui::SliderFloat(label.c_str(), &v, lo, hi, SliderFormat(display, value).c_str()))
                    actions.changes.push_back(Number(p.index, v));
            }
            rects_[p.name] = ItemRect(controlWidth);
            // In learn mode a click picks the parameter instead of moving it.
            if (view.midi && controls.midiLearn && !p.isText() && p.type != ffgl::FF_TYPE_EVENT) {
                // Cuts the list back to its earlier length, which discards this parameter's change
                // but keeps those queued before it, including event releases.
                actions.changes.resize(changesBefore);
                if (ImGui::IsItemActivated()) actions.midiLearn = p.name;
            }
        }
        ImGui::PopItemWidth();
        if (view.midi && !view.midiBindings.empty()) {
            ImGui::Separator();
            ImGui::TextDisabled("MIDI");
            for (const auto& [name, binding] : view.midiBindings) ImGui::Text("%s  %s", name.c_str(), binding.c_str());
        }
        const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
        panelRect_ = Rect{static_cast<int>(pos.x), static_cast<int>(pos.y), static_cast<int>(size.x),
                          static_cast<int>(size.y)};
        ImGui::End();
    } else {
        // An empty rectangle while hidden, so the old panel area is not still reported as covered.
        panelRect_ = Rect{};
    }
    // Runs for a hidden panel too, because begin() has already started an ImGui frame and each one
    // must be finished before the next.
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

}  // namespace play
