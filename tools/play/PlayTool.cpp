// The ffgl-play command: plays an FFGL 2.x effect module live in a window, as
// a VJ host would, with a panel of the module's parameters.
#include "tools/play/PlayTool.h"

#include "host/GLContext.h"
#include "host/Host.h"
#include "tools/Bench.h"
#include "tools/DemoFigure.h"
#include "tools/Image.h"
#include "tools/Media.h"
#include "tools/ModulePath.h"
#include "tools/PluginParams.h"
#include "tools/PluginRunner.h"
#include "tools/play/Camera.h"
#include "tools/play/Compositor.h"
#include "tools/play/MidiBindings.h"
#include "tools/play/MidiInput.h"
#include "tools/play/Panel.h"
#include "tools/StderrTap.h"
#include "ZynVersion.h"

#include <GL/glew.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace play {
namespace {

constexpr const char* kPassTimesPrefix = "passes ms: ";

// The handler only stores the signal's number, since little else is allowed inside one. The main
// loop looks at it once per frame and does the clean-up in ordinary code.
std::atomic<int> g_signal{0};
extern "C" void OnPlaySignal(int sig) { g_signal = sig; }

// GLFW reports failures through a callback; the last one explains the next
// failed call.
std::string g_glfwError;
// Tells a missing OpenGL version from other window failures. It is set to 0 just before the window
// is created, so that an older error is not taken for the cause.
int g_glfwErrorCode = 0;
extern "C" void OnGlfwError(int code, const char* text) {
    g_glfwErrorCode = code;
    g_glfwError = text ? text : "unknown error";
}

// Returns the exit code so that callers can report and leave in one statement: 1 for a failure at
// run time, 2 for a bad command line, 128 plus the number for a signal.
int Fail(const std::string& message, int code = 1) {
    std::fprintf(stderr, "ffgl-play: error: %s\n", message.c_str());
    return code;
}

void Warn(const std::string& message) { std::fprintf(stderr, "ffgl-play: warning: %s\n", message.c_str()); }

// Parses one line of a --midi-test-feed file: "learn NAME" arms a parameter,
// "await learn" holds the feed until a parameter is armed (from the panel),
// anything else is a MIDI message as hexadecimal bytes ("B0 4A 00"). Blank
// lines and lines from '#' on are skipped (false).
bool ParseFeedLine(const std::string& line, std::string& learn, std::vector<uint8_t>& message) {
    // The caller tells the kinds of line apart by which output is filled, so both are emptied
    // before anything is parsed.
    learn.clear();
    message.clear();
    const std::string text = line.substr(0, line.find('#'));
    std::istringstream in(text);
    std::string word;
    if (!(in >> word)) return false;
    if (word == "await") {
        // The question mark is a marker for the caller, not a parameter name: pollMidi compares
        // with it to hold the feed.
        learn = "?";
        return true;
    }
    if (word == "learn") {
        // The rest of the line is the name, so a name may contain spaces. A learn without a name
        // counts as an unused line.
        std::getline(in >> std::ws, learn);
        return !learn.empty();
    }
    do {
        char* end = nullptr;
        const unsigned long v = std::strtoul(word.c_str(), &end, 16);
        // The whole word must be hexadecimal and fit a byte: "B0 4A 00" gives 176, 74, 0, while
        // "1FF" or "4G" rejects the line. message may then hold the bytes before the bad word, so
        // it is meaningful only when the answer is true.
        if (*end != '\0' || v > 255) return false;
        message.push_back(static_cast<uint8_t>(v));
    } while (in >> word);
    return true;
}

// bg and colour are written only when the text is accepted, and colour only for a hexadecimal
// value. "#FF8000" gives 255, 128, 0 and so about 1.0, 0.502, 0.0; the leading # may be left out.
bool ParseBackground(const std::string& text, Background& bg, float colour[3]) {
    if (text == "checker") {
        bg = Background::Checker;
        return true;
    }
    if (text == "black") {
        bg = Background::Black;
        return true;
    }
    std::string t = text;
    if (!t.empty() && t[0] == '#') t.erase(0, 1);
    if (t.size() != 6 || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    const unsigned long v = std::strtoul(t.c_str(), nullptr, 16);
    colour[0] = static_cast<float>((v >> 16) & 255u) / 255.0f;
    colour[1] = static_cast<float>((v >> 8) & 255u) / 255.0f;
    colour[2] = static_cast<float>(v & 255u) / 255.0f;
    bg = Background::Colour;
    return true;
}

// Takes the number kept in the panel's controls, which is a Background cast to int. The G key
// steps through the same three numbers, so a new background has to be added in both places.
const char* BackgroundName(int bg) { return bg == 0 ? "checker" : bg == 1 ? "black" : "colour"; }

// "shot.png", then "shot-2.png", "shot-3.png" ... for later screenshots.
std::string ShotName(const std::string& path, int count) {
    if (count <= 1) return path;
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot counts as the start of an extension only after the last slash: "out.d/shot" becomes
    // "out.d/shot-2", not "out-2.d/shot".
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExt ? path.substr(0, dot) : path;
    return stem + "-" + std::to_string(count) + (hasExt ? path.substr(dot) : std::string());
}

// The initial values are also the command line's defaults. A screenshotAfter of 0 means that no
// such run was asked for, which works as a marker because the option itself accepts only 1 and up.
struct Options {
    std::string input = "demo";
    std::string plugin;
    std::vector<std::string> sets;
    std::string size;
    double fps = 30.0;
    double bpm = 120.0;
    uint32_t seed = 1;
    std::string background = "checker";
    std::string screenshot = "ffgl-play.png";
    long screenshotAfter = 0;
    bool quit = false;
    bool noPanel = false;
    bool paused = false;
    bool events = false;
    std::string midiPort;
    std::string midiMap;
    std::string midiTestFeed;
};

// Where the frames come from: the demo figure drawn at the window's size for
// the host time, or any other source read frame by frame at its own rate and
// started again at its end.
class Feed {
public:
    bool open(const Options& o, bool fpsGiven, std::string* error) {
        opts_ = o;
        fpsGiven_ = fpsGiven;
        demo_ = o.input == "demo";
        if (demo_) {
            figure_ = std::make_unique<render::DemoFigure>(o.seed);
            rate_ = o.fps;
            return true;
        }
        if (!reopen(error)) return false;
        // A rate given by the user wins over the source's own. 30 stands in when the source
        // reports none, so that the rate stays above zero for the divisions by it.
        rate_ = fpsGiven ? o.fps : (source_->fps() > 0 ? source_->fps() : 30.0);
        return true;
    }
    bool isDemo() const { return demo_; }
    double rate() const { return rate_; }
    int width() const { return demo_ ? 640 : source_->width(); }
    int height() const { return demo_ ? 360 : source_->height(); }

    // The picture for input frame `frame` (at time frame / rate for the
    // demo), premultiplied, top-down, at width x height.
    bool get(long frame, int width, int height, render::Image& out, std::string* error) {
        if (demo_) {
            // The figure is drawn again only for a new frame or size. Otherwise out is left as it
            // is, so the caller must pass the same image each time and must not alter it between
            // calls.
            if (frame != last_ || width != out.width || height != out.height)
                out = figure_->Render(width, height, static_cast<double>(frame) / rate_, opts_.bpm);
            last_ = frame;
            return true;
        }
        // True on the first call and when the clock has gone back. A source that is not finite,
        // such as a camera, cannot be rewound, so it just keeps its current picture.
        if (frame < last_ || last_ < 0) {
            // Still pictures are read once; anything else runs forward only.
            if (last_ < 0 || source_->finite()) {
                // Going back means opening the clip again and reading up to the wanted frame. With
                // last_ at 10 and frame 3 asked for, one read gives frame 0 and the loop below
                // makes three more.
                if (last_ >= 0 && !reopen(error)) return false;
                if (!read(error)) return false;
                last_ = 0;
            }
        }
        // Frames the clock has passed are read and dropped, since the source has no seek. last_
        // counts on when read() starts the clip again, so it numbers frames since the start of
        // play, not within the clip.
        while (last_ < frame) {
            if (!read(error)) return false;
            ++last_;
        }
        // picture_ keeps the source's own size and only out is scaled, so resizing the window
        // again and again does not wear down the quality.
        if (picture_.width != width || picture_.height != height)
            out = render::ResizePremultiplied(picture_, width, height);
        else
            out = picture_;
        return true;
    }

private:
    bool reopen(std::string* error) {
        // The old source goes before the new one is opened, so that a camera or decoder is not
        // held twice.
        source_.reset();
        if (IsCameraDevice(opts_.input)) {
            auto cam = std::make_unique<CameraSource>();
            if (!cam->open(opts_.input, error)) return false;
            source_ = std::move(cam);
        } else {
            source_ = render::OpenSource(opts_.input, opts_.seed, 640, 360, opts_.fps, fpsGiven_, opts_.bpm, error);
            if (!source_) return false;
        }
        return true;
    }
    // The next picture; at the end of a clip, the clip again from its start.
    bool read(std::string* error) {
        // A private error text is needed because an empty one is how a clean end is told from a
        // failure; text left over in the caller's string would blur the two.
        std::string err;
        if (source_->next(picture_, &err)) return true;
        if (err.empty() && source_->finite()) {
            // The clip is started again at most once per call. If it yields nothing even then, the
            // input has no frames, and trying further would loop for ever.
            if (!reopen(error)) return false;
            if (source_->next(picture_, &err)) return true;
        }
        if (error) *error = err.empty() ? "the input '" + opts_.input + "' has no frames" : err;
        return false;
    }

    Options opts_;
    bool fpsGiven_ = false;
    bool demo_ = false;
    double rate_ = 30.0;
    std::unique_ptr<render::DemoFigure> figure_;
    std::unique_ptr<render::FrameSource> source_;
    render::Image picture_;
    long last_ = -1;
};

// The mean of the latest samples, so that one slow frame (the first, which
// compiles the plugin's shaders) does not linger in the figures shown.
class RollingMean {
public:
    // A ring of 30 samples: the vector first grows to that length, then next_ points at the oldest
    // sample, which the new one replaces. The order inside does not matter for a mean.
    void add(double v) {
        if (samples_.size() < kCount) samples_.push_back(v);
        else samples_[next_] = v;
        next_ = (next_ + 1) % kCount;
    }
    double mean() const {
        double sum = 0.0;
        for (double v : samples_) sum += v;
        return samples_.empty() ? 0.0 : sum / static_cast<double>(samples_.size());
    }

private:
    static constexpr size_t kCount = 30;
    std::vector<double> samples_;
    size_t next_ = 0;
};

// Keys pressed since the last frame (collected by the GLFW callback).
struct KeyQueue {
    std::vector<int> keys;
    // Set before the window gets its callback. While the panel wants the keyboard, presses are not
    // queued as commands.
    Panel* panel = nullptr;
};

extern "C" void OnKey(GLFWwindow* window, int key, int, int action, int mods) {
    auto* q = static_cast<KeyQueue*>(glfwGetWindowUserPointer(window));
    // Only the first press counts, as the repeats of a held key would flip a toggle back and
    // forth. Combinations with Ctrl, Alt or Super are left alone; Shift is let through.
    if (!q || action != GLFW_PRESS || (mods & (GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER))) return;
    // Typing into a text field is not a command.
    if (q->panel && q->panel->wantsKeyboard()) return;
    q->keys.push_back(key);
}

class Player {
public:
    // midi_ is constructed from params_, which works because params_ is declared before it and
    // members are constructed in that order. The list is still empty then; run() fills it once the
    // instance exists.
    explicit Player(const Options& o) : o_(o), midi_(params_) {}
    // run() returns early on many failures without cleaning up and relies on this call. After an
    // orderly end it is the second call, and the flags and null pointers that shutdown() leaves
    // make it do nothing twice.
    ~Player() { shutdown(); }

    int run(bool sizeGiven, bool fpsGiven);

private:
    void event(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    bool resizeTo(int width, int height, std::string* error);
    void send(const render::ParamSetting& s, bool announce);
    void resetToDefaults();
    void tap();
    bool saveScreenshot(int width, int height, std::string* error);
    void readValues(PanelView& view);
    void startMidi();
    void midiMessage(const uint8_t* msg, size_t size);
    void midiLearn(const std::string& name);
    void pollMidi(long frame);
    void shutdown();

    Options o_;
    Feed feed_;
    render::PluginRunner runner_;
    render::StderrTap tap_;
    bool passTimesOn_ = false;
    GLFWwindow* window_ = nullptr;
    bool glfwUp_ = false;
    std::unique_ptr<host::Instance> inst_;
    std::vector<render::ParamInfo> params_;
    host::InputTexture input_;
    host::HostFramebuffer fb_;
    host::PlainCopy copy_;
    Compositor compositor_;
    Panel panel_;
    bool panelUp_ = false;
    uint32_t timeQueries_[2] = {0, 0};
    // True from the end of a timed frame until its result has been read. Meanwhile the query must
    // not be started again, or the result would be lost.
    bool timePending_ = false;
    KeyQueue keys_;

    PanelControls controls_;
    bool panelShown_ = true;
    double bpm_ = 120.0;
    // Host time of the downbeat, not wall time: the bar phase is worked out from hostTime_ minus
    // this value, so both have to stop together in a pause.
    double beatOrigin_ = 0.0;
    double hostTime_ = 0.0;
    std::vector<double> taps_;
    int shots_ = 0;
    // The size that the framebuffer and the plugin were last set to. The main loop compares it
    // with the window's to notice a resize.
    int width_ = 0, height_ = 0;

    MidiBindings midi_;
    MidiInput midiIn_;
    bool midiOn_ = false;  // a port or a test feed is read
    bool midiSaveWarned_ = false;
    std::vector<std::string> feedLines_;
    // Index of the next feed line to use; it stays where it is while an "await" line is holding.
    size_t feedNext_ = 0;
};

// MIDI is optional: a port that cannot be opened, a missing MIDI build or a
// bad map each give one warning line, and the player goes on without it.
void Player::startMidi() {
    if (!o_.midiTestFeed.empty()) {
        std::ifstream in(o_.midiTestFeed);
        if (!in) {
            Warn("cannot read the MIDI test feed '" + o_.midiTestFeed + "'");
        } else {
            for (std::string line; std::getline(in, line);) feedLines_.push_back(line);
            midiOn_ = true;
        }
    }
    if (!o_.midiPort.empty()) {
        std::string err;
        if (midiIn_.open(o_.midiPort, &err)) {
            midiOn_ = true;
            event("midi port %s", o_.midiPort.c_str());
        } else {
            Warn(err + "; playing without MIDI");
        }
    } else if (!o_.midiMap.empty() && !midiOn_) {
        Warn(MidiInput::Available()
                 ? "--midi-map is not used without --midi-port"
                 : "this ffgl-play was built without MIDI (librtmidi-dev was not found); --midi-map is not used");
    }
    // The map is read only when something can send messages. Restored bindings are announced with
    // the same event as new ones, so a script need not tell them apart.
    if (!o_.midiMap.empty() && midiOn_) {
        std::string warning;
        midi_.load(o_.midiMap, &warning);
        if (!warning.empty()) Warn(warning);
        for (const MidiBinding& b : midi_.bindings())
            event("midi bind %s %s", b.param.c_str(), MidiBindings::Describe(b).c_str());
    }
}

void Player::midiLearn(const std::string& name) {
    // Announced only when learn() accepts the name.
    if (midi_.learn(name)) event("midi learn %s", name.c_str());
}

// A control change moves its parameter through the same path as the panel.
void Player::midiMessage(const uint8_t* msg, size_t size) {
    bool bound = false;
    // One message can do two things: complete a binding for the armed parameter, told through
    // bound, and carry a value for a parameter, told through the returned setting. The two are
    // therefore handled independently.
    const std::optional<render::ParamSetting> s = midi_.handle(msg, size, &bound);
    if (bound) {
        // Relies on handle() leaving the new binding at the end of the list.
        const MidiBinding& b = midi_.bindings().back();
        event("midi bind %s %s", b.param.c_str(), MidiBindings::Describe(b).c_str());
        std::string err;
        // A map that could not be saved says so once, not at every binding.
        if (!o_.midiMap.empty() && !midi_.save(o_.midiMap, &err) && !midiSaveWarned_) {
            Warn(err);
            midiSaveWarned_ = true;
        }
    }
    if (s) send(*s, true);
}

// Everything the port has received; one line of the test feed per frame.
void Player::pollMidi(long frame) {
    if (!midiOn_) return;
    std::vector<uint8_t> msg;
    while (midiIn_.poll(msg)) midiMessage(msg.data(), msg.size());
    if (frame < 1) return;  // the feed starts once the first frame is shown
    // Comments, blank and unreadable lines are passed over within the same frame; the loop stops
    // after the first line that did something. A comment followed by "B0 4A 00" thus costs one
    // frame, not two.
    while (feedNext_ < feedLines_.size()) {
        std::string learn;
        const bool used = ParseFeedLine(feedLines_[feedNext_], learn, msg);
        // Leaving before the index moves makes the same "await" line come up again in the next
        // frame, until a parameter is armed. Then it is skipped and the line after it runs in that
        // same frame.
        if (learn == "?" && midi_.armed().empty()) break;
        ++feedNext_;
        if (!used || learn == "?") continue;
        if (!learn.empty())
            midiLearn(learn);
        else
            midiMessage(msg.data(), msg.size());
        break;
    }
}

void Player::event(const char* fmt, ...) {
    if (!o_.events) return;
    va_list args;
    va_start(args, fmt);
    std::vprintf(fmt, args);
    va_end(args);
    std::printf("\n");
    // Standard output into a pipe is buffered in blocks, so without the flush a script waiting for
    // an event would see it late or not at all.
    std::fflush(stdout);
}

bool Player::resizeTo(int width, int height, std::string* error) {
    // The old framebuffer is given up before the new one is made, so a failure here leaves none to
    // draw in; callers treat it as fatal.
    fb_.release();
    if (!fb_.create(width, height)) {
        if (error) *error = "cannot create the host framebuffer at " + std::to_string(width) + "x" +
                            std::to_string(height) + ": " + fb_.error();
        return false;
    }
    if (inst_ && !inst_->resize(0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height))) {
        if (error) *error = "the plugin refused the new size " + std::to_string(width) + "x" + std::to_string(height) +
                            " (" + inst_->error() + ")";
        return false;
    }
    // Stored only once both the framebuffer and the plugin have taken the size, so these fields
    // never claim a size that was refused.
    width_ = width;
    height_ = height;
    return true;
}

void Player::send(const render::ParamSetting& s, bool announce) {
    runner_.sendSetting(*inst_, s);
    if (!announce || s.index >= params_.size()) return;
    const render::ParamInfo& p = params_[s.index];
    // A number is read back from the plugin, so the event tells what the plugin now holds rather
    // than what was asked for. Text is reported as sent.
    if (s.text)
        event("set %s=%s", p.name.c_str(), s.textValue.c_str());
    else
        event("set %s=%s", p.name.c_str(), render::DescribeValue(p, inst_->getParameter(s.index)).c_str());
}

void Player::resetToDefaults() {
    for (const render::ParamInfo& p : params_) {
        render::ParamSetting s;
        s.index = p.index;
        s.text = p.isText();
        s.value = p.defaultValue;
        s.textValue = p.defaultText;
        // Event parameters are left out because sending one would trigger it. The others go
        // silently, and a single "reset" line stands for them all.
        if (p.type != ffgl::FF_TYPE_EVENT) send(s, false);
    }
    event("reset");
}

// Taps a second or more apart start a new count; the tempo is the mean
// interval of the latest taps, and the first tap of a count is the downbeat.
void Player::tap() {
    // Taps are timed by the wall clock, as the host clock may be paused or stepped by frames, but
    // the downbeat is stored in host time because the bar phase is computed from that.
    const double now = glfwGetTime();
    // A gap of more than 2 s drops the earlier taps, which makes 30 bpm the slowest tempo that can
    // be tapped.
    if (!taps_.empty() && now - taps_.back() > 2.0) taps_.clear();
    if (taps_.empty()) beatOrigin_ = hostTime_;
    taps_.push_back(now);
    // Nine taps span eight intervals; dropping the oldest lets the tempo follow a change of pace.
    if (taps_.size() > 9) taps_.erase(taps_.begin());
    if (taps_.size() >= 2) {
        // The intervals add up to last minus first, so only the two ends matter. Taps at 0, 0.5,
        // 1.0 and 1.5 s give 1.5 / 3 = 0.5 s, which is 120 bpm. Two taps at the same instant give
        // 0 and leave the tempo as it was.
        const double mean = (taps_.back() - taps_.front()) / static_cast<double>(taps_.size() - 1);
        if (mean > 0) bpm_ = std::clamp(60.0 / mean, 20.0, 400.0);
        event("bpm %.2f", bpm_);
    }
}

bool Player::saveScreenshot(int width, int height, std::string* error) {
    render::Image img(width, height);
    // Reads framebuffer 0, the window's own, so this has to run before the buffers are swapped:
    // afterwards the back buffer's content is undefined. OpenGL delivers the bottom row first,
    // hence the flip.
    img.px = host::ReadPixels(0, 0, 0, width, height);
    host::FlipRows(img.px, width, height);
    // The window shows an opaque picture, so whatever alpha was left in its buffer must not make
    // parts of the PNG transparent.
    for (size_t i = 3; i < img.px.size(); i += 4) img.px[i] = 255;
    const std::string path = ShotName(o_.screenshot, ++shots_);
    if (!render::WritePng(path, img, error)) return false;
    std::fprintf(stderr, "ffgl-play: screenshot %s\n", path.c_str());
    event("screenshot %s", path.c_str());
    return true;
}

void Player::readValues(PanelView& view) {
    // The three lists run parallel to params_, one entry per parameter, and are emptied each frame
    // so that no old value stays behind. The values come from the plugin itself, so the panel also
    // shows changes that it did not make.
    view.values.assign(params_.size(), 0.0f);
    view.displays.assign(params_.size(), std::string());
    view.texts.assign(params_.size(), std::string());
    for (size_t i = 0; i < params_.size(); ++i) {
        const render::ParamInfo& p = params_[i];
        if (p.isText()) {
            const ffgl::FFMixed v =
                runner_.module().call(ffgl::FF_GET_PARAMETER, ffgl::MixedFromUInt(p.index), inst_->id());
            // The result is a union, so the failure code is ruled out before the pointer is used.
            // The text is copied at once because its memory belongs to the plugin, which may
            // change it at a later call.
            if (v.UIntValue != ffgl::FF_FAIL && v.PointerValue) view.texts[i] = static_cast<const char*>(v.PointerValue);
            continue;
        }
        view.values[i] = inst_->getParameter(p.index);
        if (p.type == ffgl::FF_TYPE_STANDARD) view.displays[i] = inst_->parameterDisplay(p.index).value_or("");
    }
}

void Player::shutdown() {
    if (panelUp_) panel_.shutdown();
    panelUp_ = false;
    if (window_) {
        // Deleting OpenGL objects acts on the current context, so it is made current first, and
        // the window that owns it is destroyed only after everything made in it is gone.
        glfwMakeContextCurrent(window_);
        compositor_.release();
        copy_.release();
        input_.release();
        fb_.release();
        if (timeQueries_[0]) glDeleteQueries(2, timeQueries_);
        timeQueries_[0] = timeQueries_[1] = 0;
        // The instance must end before runner_ lets go of the module, as its calls run the
        // module's code.
        if (inst_ && inst_->alive()) inst_->deinstantiate();
        inst_.reset();
    }
    runner_.release();
    if (window_) glfwDestroyWindow(window_);
    window_ = nullptr;
#if !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the GL driver stays loaded until exit: Mesa's
    // GLX driver leaves a few blocks behind when it is unloaded, which the
    // leak checker would report against a library it can no longer name.
    if (glfwUp_) glfwTerminate();
#endif
    glfwUp_ = false;
    tap_.stop();
}

int Player::run(bool sizeGiven, bool fpsGiven) {
    std::string err;
    int width = 0, height = 0;
    if (sizeGiven && !render::ParseSize(o_.size, width, height))
        return Fail("malformed --size '" + o_.size + "': expected WxH, e.g. 640x360", 2);
    Background bg = Background::Checker;
    if (!ParseBackground(o_.background, bg, controls_.colour))
        return Fail("malformed --background '" + o_.background + "': expected checker, black or #RRGGBB", 2);
    controls_.background = static_cast<int>(bg);
    controls_.paused = o_.paused;
    panelShown_ = !o_.noPanel;
    bpm_ = o_.bpm;
    // The exit is tied to the last counted frame, so without a count the flag could never take
    // effect.
    if (o_.quit && o_.screenshotAfter <= 0) return Fail("--quit needs --screenshot-after N", 2);
    {
        // Screenshots are PNG: a name that says otherwise is refused before
        // anything is written under it.
        std::string ext = std::filesystem::path(o_.screenshot).extension().string();
        // Lower case makes ".PNG" pass as well. The cast to unsigned char matters because tolower
        // is undefined for negative values, which bytes outside ASCII can be.
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".png")
            return Fail("--screenshot is written as PNG: '" + o_.screenshot + "' must end in .png", 2);
    }

    // The effect clock follows the host time sent, so pausing stops it and a
    // screenshot after N frames is the same on every machine.
    ::setenv("FX_DEMO_CLOCK", "1", 0);

    // The input and the module first: their errors need no display.
    if (!feed_.open(o_, fpsGiven, &err)) return Fail(err);
    // Without --size the window takes the input's size, which is known only once the feed is open.
    if (!sizeGiven) {
        width = feed_.width();
        height = feed_.height();
    }
    const std::string pluginPath = o_.plugin.empty() ? render::DefaultPluginPath() : o_.plugin;
    if (!runner_.load(pluginPath, &err)) return Fail(err);
    std::vector<render::ParamSetting> settings;
    for (const std::string& s : o_.sets) {
        render::ParamSetting ps;
        // Names and values are checked here, so a mistake is reported before a window opens. They
        // are kept and sent only after the instance exists.
        if (!render::ResolveSetting(runner_.params(), s, ps, &err)) return Fail(err, 2);
        settings.push_back(ps);
    }
    passTimesOn_ = std::getenv("FX_PASS_TIMES") != nullptr;
    if (passTimesOn_) tap_.start(kPassTimesPrefix);

    // The window, with a GL 4.1 core context.
    glfwSetErrorCallback(OnGlfwError);
    if (!glfwInit()) return Fail("cannot open a window: " + g_glfwError);
    glfwUp_ = true;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_ALPHA_BITS, 0);
    const std::string title = "ffgl-play - " + runner_.pluginName() + " - " + o_.input;
    g_glfwErrorCode = 0;
    window_ = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
    if (!window_) {
        if (g_glfwErrorCode == GLFW_VERSION_UNAVAILABLE || g_glfwErrorCode == GLFW_API_UNAVAILABLE)
            return Fail("this display offers no OpenGL 4.1 core context: " + g_glfwError);
        return Fail("cannot open a window: " + g_glfwError);
    }
    glfwMakeContextCurrent(window_);
    glfwSwapInterval(1);
    if (!host::LoadGLFunctions(&err)) return Fail("cannot load the OpenGL functions: " + err);
    keys_.panel = &panel_;
    glfwSetWindowUserPointer(window_, &keys_);
    glfwSetKeyCallback(window_, OnKey);

    int fbW = 0, fbH = 0;
    // The size in pixels, which on a scaled display differs from the size asked for above.
    // Everything drawn from here on uses this one.
    glfwGetFramebufferSize(window_, &fbW, &fbH);
    if (fbW <= 0 || fbH <= 0) return Fail("the window has no area to draw in");
    inst_ = runner_.newInstance(fbW, fbH, &err);
    if (!inst_) return Fail(err);
    // The list must be filled before the settings are sent and MIDI starts, since both look
    // parameters up in it.
    if (!render::QueryParams(runner_.module(), inst_->id(), params_, &err)) return Fail(err);
    if (!resizeTo(fbW, fbH, &err)) return Fail(err);
    for (const render::ParamSetting& s : settings) send(s, false);
    startMidi();
    if (!copy_.init()) return Fail("cannot set up the bypass copy: " + copy_.error());
    if (!compositor_.init(&err)) return Fail(err);
    if (!panel_.init(window_, &err)) return Fail(err);
    panelUp_ = true;
    glGenQueries(2, timeQueries_);

    PanelView view;
    view.title = runner_.pluginName() + "###panel";
    view.inputName = o_.input;
    view.params = &params_;
    view.passTimesOn = passTimesOn_;
    view.midi = midiOn_;
    // No real panel has this rectangle, so a panel visible from the start is reported in the first
    // frame.
    Rect shownPanel{-1, -1, -1, -1};
    bool panelWasShown = false;
    std::map<std::string, Rect> shownRects;
    bool bypassWas = controls_.bypass, pausedWas = controls_.paused;
    int backgroundWas = controls_.background;

    // A run that ends after N frames steps the clock one input frame per
    // frame; live play follows the wall clock.
    const bool fixedStep = o_.screenshotAfter > 0;
    const double rate = feed_.rate();
    long inputFrame = 0;
    double lastWall = glfwGetTime();
    RollingMean frameMs, pluginMs;
    long frames = 0;
    render::Image picture;

    while (!glfwWindowShouldClose(window_)) {
        if (g_signal) break;
        glfwPollEvents();

        // Keys.
        bool wantShot = false;
        // glfwPollEvents has just filled the queue through OnKey. Collecting the keys first and
        // acting here keeps all changes of state at one point of the frame.
        for (int key : keys_.keys) {
            switch (key) {
                case GLFW_KEY_ESCAPE: glfwSetWindowShouldClose(window_, GLFW_TRUE); break;
                case GLFW_KEY_TAB: panelShown_ = !panelShown_; break;
                case GLFW_KEY_B: controls_.bypass = !controls_.bypass; break;
                case GLFW_KEY_SPACE: controls_.paused = !controls_.paused; break;
                case GLFW_KEY_G: controls_.background = (controls_.background + 1) % 3; break;
                case GLFW_KEY_T: tap(); break;
                case GLFW_KEY_S: wantShot = true; break;
                default: break;
            }
        }
        keys_.keys.clear();
        // frames is still 0 in the first pass, so the port is read from the start while the test
        // feed waits for the second pass.
        pollMidi(frames);

        // The window's size is the viewport the plugin works at.
        glfwGetFramebufferSize(window_, &fbW, &fbH);
        if (fbW <= 0 || fbH <= 0) {
            glfwWaitEvents();  // minimised: nothing to draw
            continue;
        }
        if (fbW != width_ || fbH != height_) {
            if (!resizeTo(fbW, fbH, &err)) return Fail(err);
            event("resize %dx%d", fbW, fbH);
        }

        // The clock.
        const double wall = glfwGetTime();
        // The cap keeps the picture from leaping after a stall: three seconds in a minimised
        // window move the clock by a quarter of a second only.
        const double dt = std::min(wall - lastWall, 0.25);
        lastWall = wall;
        // The first interval covers the start of the loop rather than a drawn frame, so it is left
        // out of the mean.
        if (frames > 0) frameMs.add(dt * 1000.0);
        if (!controls_.paused) {
            if (fixedStep) {
                // Computed from the frame number instead of added up, so rounding errors do not
                // build up: at 30 frames a second, frame 15 is at 0.5 s.
                hostTime_ = static_cast<double>(frames) / rate;
                inputFrame = frames;
            } else {
                hostTime_ += dt;
                // The small addition makes up for rounding: a product of 2.9999999999 that stands
                // for 3 would otherwise be floored to 2 and show the previous frame again.
                inputFrame = static_cast<long>(std::floor(hostTime_ * rate + 1e-9));
            }
        }

        // The input picture, uploaded as the plugin's input texture.
        if (!feed_.get(inputFrame, fbW, fbH, picture, &err)) return Fail(err);
        // A copy is flipped because picture has to stay top-down: the feed may leave it untouched
        // and expect to find it again in the next pass. The plugin's texture has its first row at
        // the bottom.
        std::vector<uint8_t> rows = picture.px;
        host::FlipRows(rows, picture.width, picture.height);
        // While the size stays the same the existing texture is refilled; it is created anew only
        // at the start and after a resize.
        const bool same = input_.id() != 0 && input_.width() == picture.width && input_.height() == picture.height;
        if (!(same ? input_.update(rows.data()) : input_.create(rows.data(), picture.width, picture.height)))
            return Fail("cannot upload the input picture: " + input_.error());

        // The plugin's frame, or the input alone.
        if (timePending_) {
            // Asking whether the result is there, instead of fetching it outright, avoids making
            // the program wait for the graphics card. A late result is simply looked for again in
            // the next pass.
            GLint available = 0;
            glGetQueryObjectiv(timeQueries_[0], GL_QUERY_RESULT_AVAILABLE, &available);
            if (available) {
                GLuint64 ns = 0;
                glGetQueryObjectui64v(timeQueries_[0], GL_QUERY_RESULT, &ns);
                // A result read while frames is 1 belongs to the first frame, with its shader
                // compilation, and is dropped. Nanoseconds become milliseconds: 4000000 gives 4.0.
                if (frames > 1) pluginMs.add(static_cast<double>(ns) / 1e6);
                timePending_ = false;
            }
        }
        // Cleared to transparent, so that the background can show wherever the plugin draws
        // nothing.
        fb_.clear(0, 0, 0, 0);
        if (controls_.bypass) {
            copy_.draw(input_, fb_);
        } else {
            fb_.bind();
            // The plugin times its own stages with the same kind of query
            // when FX_PASS_TIMES is set, and such queries cannot nest.
            const bool timing = !timePending_ && !passTimesOn_;
            if (timing) glBeginQuery(GL_TIME_ELAPSED, timeQueries_[0]);
            // Time and beat must be set before process(), which draws with whatever was sent last.
            inst_->setTime(hostTime_);
            inst_->setBeatInfo(static_cast<float>(bpm_), render::BarPhase(hostTime_ - beatOrigin_, bpm_));
            if (!inst_->process(&input_, fb_.fbo()))
                return Fail("the plugin failed to process the frame at " + std::to_string(hostTime_) + " s (" +
                            inst_->error() + ")");
            if (timing) {
                glEndQuery(GL_TIME_ELAPSED);
                timePending_ = true;
            }
        }

        // The window: output over the background, then the panel.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // Only here is the chosen background put behind the picture; the plugin's own output in
        // fb_ keeps its transparency.
        compositor_.draw(fb_.colorTexture(), fbW, fbH, static_cast<Background>(controls_.background),
                         controls_.colour);
        view.width = fbW;
        view.height = fbH;
        view.frameMs = frameMs.mean();
        view.fps = view.frameMs > 0 ? 1000.0 / view.frameMs : 0.0;
        view.pluginMs = controls_.bypass ? 0.0 : pluginMs.mean();
        view.bpm = bpm_;
        if (passTimesOn_) view.passTimes = tap_.latest();
        // Read after process(), so the panel shows the values as they stand once the frame is
        // drawn.
        readValues(view);
        view.midiArmed = midi_.armed();
        view.midiBindings.clear();
        for (const MidiBinding& b : midi_.bindings())
            view.midiBindings.emplace_back(b.param, MidiBindings::Describe(b));
        PanelActions actions;
        panel_.begin();
        panel_.draw(panelShown_, view, controls_, actions);
        // This frame's picture is already made, so a change on the panel is seen in the next one.
        for (const render::ParamSetting& s : actions.changes) send(s, true);
        if (!actions.midiLearn.empty()) midiLearn(actions.midiLearn);
        if (actions.reset) resetToDefaults();
        if (actions.tap) tap();
        wantShot = wantShot || actions.screenshot;

        // What scripts and tests wait for.
        if (panelShown_ != panelWasShown || (panelShown_ && panel_.panelRect() != shownPanel)) {
            const Rect& r = panel_.panelRect();
            if (panelShown_)
                event("panel shown %d %d %d %d", r.x, r.y, r.w, r.h);
            else
                event("panel hidden");
            panelWasShown = panelShown_;
            shownPanel = r;
        }
        if (panelShown_) {
            // A control is reported when it first appears or has moved, not in every frame, so a
            // script always has the latest position from the last line with that name.
            for (const auto& [name, r] : panel_.controlRects()) {
                auto it = shownRects.find(name);
                if (it != shownRects.end() && it->second == r) continue;
                shownRects[name] = r;
                event("control %s %d %d %d %d", name.c_str(), r.x, r.y, r.w, r.h);
            }
        }
        // Comparing with the previous frame catches a change from a key and from the panel alike,
        // and two flips within one frame cancel out without a line.
        if (controls_.bypass != bypassWas) event("bypass %s", controls_.bypass ? "on" : "off");
        if (controls_.paused != pausedWas) event("paused %s", controls_.paused ? "on" : "off");
        if (controls_.background != backgroundWas) event("background %s", BackgroundName(controls_.background));
        bypassWas = controls_.bypass;
        pausedWas = controls_.paused;
        backgroundWas = controls_.background;

        ++frames;
        const bool lastFrame = fixedStep && frames == o_.screenshotAfter;
        // A screenshot asked for in the last counted frame does not lead to a second one: both
        // reasons share this one call.
        if (wantShot || lastFrame) {
            if (!saveScreenshot(fbW, fbH, &err)) return Fail(err);
        }
        glfwSwapBuffers(window_);
        // Printed after the first swap, so a script that waits for it knows that a picture has
        // been handed to the window. The process number lets it send signals.
        if (frames == 1) {
            event("ready pid=%ld size=%dx%d", static_cast<long>(::getpid()), fbW, fbH);
        }
        event("frame %ld", frames);
        // Without --quit the window stays open after the counted screenshot, still stepping by
        // frames.
        if (lastFrame && o_.quit) break;
    }
    if (g_signal) {
        // Kept before the clean-up, so that a second signal arriving meanwhile does not change the
        // exit code. SIGINT, number 2, gives 130.
        const int sig = g_signal;
        shutdown();
        return Fail("interrupted", 128 + sig);
    }
    shutdown();
    return 0;
}

}  // namespace

int RunPlayTool(int argc, char** argv) {
    // A reader of the events that goes away would otherwise kill the player at its next line; now
    // the write merely fails.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, OnPlaySignal);
    std::signal(SIGTERM, OnPlaySignal);

    Options o;
    CLI::App app{"Plays an FFGL 2.x effect module (by default Zyn Glintcast) live in a window, with a panel of its\n"
                 "parameters. Keys: Tab panel, B bypass, Space pause, G background, T tap tempo, S screenshot,\n"
                 "Esc quit.",
                 "ffgl-play"};
    app.get_formatter()->column_width(34);
    app.set_version_flag("--version", std::string("ffgl-play (Zyn Glintcast) ") + ZYN_VERSION, "print the version and exit");
    app.add_option("-i,--input", o.input,
                   "demo (the built-in dancing figure), a PNG file, a PNG sequence (frame_%04d.png), a video file "
                   "or a camera (/dev/video0); clips loop")
        ->capture_default_str();
    app.add_option("--plugin", o.plugin, "FFGL module to load (default: the Zyn Glintcast module beside the tool, of its build, else the installed one)");
    // An option that fills a list would also take the words after its first value. Each --set
    // takes exactly one, so several settings need the option several times.
    app.add_option("--set", o.sets,
                   "NAME=VALUE at the start, by parameter name or display name, any case; options by name")
        ->allow_extra_args(false);
    app.add_option("--size", o.size, "window size WxH (default: the input's size; 640x360 for the demo)");
    app.add_option("--fps", o.fps, "input frame rate (default: the video's rate, else 30)")
        ->check(CLI::Range(0.001, 1000.0));
    app.add_option("--bpm", o.bpm, "tempo sent to the plugin (T taps a new one)")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 999.0));
    app.add_option("--seed", o.seed, "seed of the demo figure")->capture_default_str();
    app.add_option("--background", o.background, "behind transparent output: checker, black or #RRGGBB")
        ->capture_default_str();
    app.add_option("--screenshot", o.screenshot, "PNG file for screenshots (later ones get -2, -3 ...)")
        ->capture_default_str();
    app.add_option("--screenshot-after", o.screenshotAfter,
                   "save a screenshot after N frames, stepping the clock one input frame per frame")
        ->check(CLI::Range(1L, 100000000L));
    app.add_flag("--quit", o.quit, "exit after the --screenshot-after screenshot");
    app.add_flag("--no-panel", o.noPanel, "start with the panel hidden (Tab shows it)");
    app.add_flag("--paused", o.paused, "start paused (Space plays)");
    app.add_flag("--events", o.events,
                 "print one line per event on standard output (ready, frame, resize, set, screenshot, control "
                 "positions, midi), for scripts");
    app.add_option("--midi-port", o.midiPort,
                   "MIDI input port, by number or a part of its name; \"MIDI learn\" on the panel, then a "
                   "click on a parameter and a move of a controller, binds that control change to it");
    app.add_option("--midi-map", o.midiMap,
                   "JSON file of MIDI bindings: loaded at the start, saved at each new binding");
    // Tests feed MIDI messages without a device: one line per frame, "learn
    // NAME" or hexadecimal bytes.
    app.add_option("--midi-test-feed", o.midiTestFeed)->group("");

    try {
        // Help and version requests arrive as exceptions derived from ParseError, so they have to
        // be caught before it or they would be reported as mistakes.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return 0;
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        // Line breaks become spaces so that the error stays a single line.
        for (char& c : what)
            if (c == '\n') c = ' ';
        return Fail(what + " (see --help)", 2);
    }
    Player player(o);
    // Whether --fps was given cannot be seen from its value, as 30 is also the default, so the
    // number of times it occurred is asked for. An empty --size already means that it was not
    // given.
    return player.run(!o.size.empty(), app.count("--fps") > 0);
}

}  // namespace play
