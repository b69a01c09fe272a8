// The on-screen panel (Dear ImGui): one control per parameter as the module
// describes it (a slider over its range for numbers, a menu for options, a
// check box for switches, a button for events, a text field for texts), a
// reset to the defaults, the player's own controls, the frame rate and frame
// times, and the plugin's per-stage GPU times when it reports them.
#pragma once

#include "tools/media/PluginParams.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

struct GLFWwindow;

namespace play {

// What the panel shows this frame.
struct PanelView {
    std::string title;      // the plugin's name
    std::string inputName;  // what is playing
    int width = 0, height = 0;
    double fps = 0.0, frameMs = 0.0, pluginMs = 0.0;
    std::string passTimes;  // the plugin's latest stage times, "" when none
    bool passTimesOn = false;
    double bpm = 120.0;
    const std::vector<render::ParamInfo>* params = nullptr;
    std::vector<float> values;          // code 9 per parameter (0 for texts)
    std::vector<std::string> displays;  // code 7 per parameter ("" when none)
    std::vector<std::string> texts;     // code 9 per text parameter ("" for others)
    // MIDI learn, shown when the player reads MIDI.
    bool midi = false;
    std::string midiArmed;  // the parameter waiting for a control change
    std::vector<std::pair<std::string, std::string>> midiBindings;  // parameter, "ch 1 CC 74"
};

// The player's own switches, changed in place by the panel.
struct PanelControls {
    bool bypass = false;
    bool paused = false;
    int background = 0;  // 0 checker, 1 black, 2 colour
    float colour[3] = {0.1f, 0.1f, 0.3f};
    bool midiLearn = false;  // a click on a parameter arms it for MIDI learn
};

// What the user did in the panel this frame.
struct PanelActions {
    std::vector<render::ParamSetting> changes;
    bool reset = false;
    bool tap = false;
    bool screenshot = false;
    std::string midiLearn;  // the parameter clicked in MIDI learn mode
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
    bool operator!=(const Rect& o) const { return !(*this == o); }
};

class Panel {
public:
    Panel() = default;
    ~Panel() { shutdown(); }
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    // Creates the ImGui context and its GLFW and OpenGL 3 back ends; the
    // GLFW callbacks the player installed are chained, not replaced.
    bool init(GLFWwindow* window, std::string* error);
    void shutdown();

    // Starts a frame; call once per frame, shown or not, so input is tracked.
    void begin();
    // Lays out the panel (when `shown`) and renders it into the current
    // framebuffer.
    void draw(bool shown, const PanelView& view, PanelControls& controls, PanelActions& actions);
    // True while a text field or a control holds the keyboard.
    bool wantsKeyboard() const;

    // Where the panel and each parameter's control sit, in window pixels
    // (top-left origin), after the last draw; the entries of an open option
    // menu as "NAME=OPTION".
    const Rect& panelRect() const { return panelRect_; }
    const std::map<std::string, Rect>& controlRects() const { return rects_; }

private:
    bool ready_ = false;
    Rect panelRect_;
    std::map<std::string, Rect> rects_;
    std::vector<std::string> texts_;  // edit buffers of text parameters
    std::vector<bool> editing_;       // which of them the user is editing
    std::vector<int> eventRelease_;   // event parameters to send 0 next frame
};

}  // namespace play
