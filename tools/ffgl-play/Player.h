// The ffgl-play window and its loop: the plugin's frame drawn at the
// window's size into a host framebuffer, shown over the chosen background
// with the panel on top. Keys, the panel and MIDI change the parameters and
// the controls; with --events each change is printed on standard output for
// scripts and tests.
#pragma once

#include "host/Host.h"
#include "tools/ffgl-play/Compositor.h"
#include "tools/ffgl-play/Feed.h"
#include "tools/ffgl-play/MidiBindings.h"
#include "tools/ffgl-play/MidiInput.h"
#include "tools/ffgl-play/Options.h"
#include "tools/ffgl-play/Panel.h"
#include "tools/media/PluginParams.h"
#include "tools/media/PluginRunner.h"
#include "tools/media/StderrTap.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct GLFWwindow;

namespace play {

// One line on standard error, "ffgl-play: error: ..."; answers `code`, the
// exit code to leave with.
int Fail(const std::string& message, int code = 1);
// One line on standard error, "ffgl-play: warning: ...".
void Warn(const std::string& message);

// The handler for SIGINT and SIGTERM: the player stops before its next frame
// and the command exits with 128 + the signal's number.
extern "C" void OnPlaySignal(int sig);

// Keys pressed since the last frame (collected by the GLFW callback).
struct KeyQueue {
    std::vector<int> keys;
    Panel* panel = nullptr;
};

class Player {
public:
    explicit Player(const Options& o) : o_(o), midi_(params_) {}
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
    bool timePending_ = false;
    KeyQueue keys_;

    PanelControls controls_;
    bool panelShown_ = true;
    double bpm_ = 120.0;
    double beatOrigin_ = 0.0;
    double hostTime_ = 0.0;
    std::vector<double> taps_;
    int shots_ = 0;
    int width_ = 0, height_ = 0;

    MidiBindings midi_;
    MidiInput midiIn_;
    bool midiOn_ = false;  // a port or a test feed is read
    bool midiSaveWarned_ = false;
    std::vector<std::string> feedLines_;
    size_t feedNext_ = 0;
};

}  // namespace play
