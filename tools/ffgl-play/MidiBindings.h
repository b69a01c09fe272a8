// MIDI learn: control changes bound to the module's parameters, kept apart
// from any MIDI driver so that it runs on plain byte messages. "Learn" arms a
// parameter; the next control change (channel, controller) binds to it. A
// bound controller's value 0..127 maps onto its parameter's range, option
// list or switch. Bindings name parameters by name, so a saved map survives
// a module whose parameter order changes.
#pragma once

#include "tools/media/PluginParams.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace play {

struct MidiBinding {
    std::string param;   // the parameter's name
    int channel = 1;     // 1..16
    int controller = 0;  // 0..127
};

class MidiBindings {
public:
    explicit MidiBindings(const std::vector<render::ParamInfo>& params) : params_(params) {}

    // Parameters a controller can move: numbers, options and switches.
    static bool Bindable(const render::ParamInfo& p);
    // The value sent for controller value `cc` (clamped to 0..127): the
    // range for numbers (0..1 without one), the option index scaled over the
    // list for options, off below 64 and on from 64 for switches.
    static float MapValue(const render::ParamInfo& p, int cc);

    // Arms `name` (a bindable parameter's name); false for any other. An
    // empty name disarms.
    bool learn(const std::string& name);
    const std::string& armed() const { return armed_; }

    // One incoming MIDI message. A control change binds the armed parameter
    // (taking the controller away from any other parameter and the parameter
    // away from any other controller) and moves it; a control change on a
    // bound controller moves its parameter. Answers the value to send, if
    // any; `*bound` tells whether a new binding was made.
    std::optional<render::ParamSetting> handle(const uint8_t* msg, size_t size, bool* bound = nullptr);

    const std::vector<MidiBinding>& bindings() const { return bindings_; }
    const MidiBinding* find(const std::string& param) const;
    static std::string Describe(const MidiBinding& b);  // "ch 1 CC 74"

    // The bindings as a small JSON file:
    //   {"bindings": [{"parameter": "Rays", "channel": 1, "controller": 74}]}
    // written to a temporary file and renamed over `path`. Refused (false,
    // the file untouched) for the file the last load() could not read or
    // understand: it is the user's to mend, not to lose.
    bool save(const std::string& path, std::string* error) const;
    // Replaces the bindings with the file's. A missing file is an empty map.
    // A malformed file leaves the bindings as they were; entries naming an
    // unknown or unbindable parameter, or out of range, are skipped (those of
    // an unknown parameter are written back by save(), unless their
    // controller has been bound since, so that a map shared with another
    // module or version loses nothing). Either
    // gives one line in *warning (empty otherwise), naming a few of the
    // skipped parameters, each cut short. False only for a malformed or
    // unreadable file.
    bool load(const std::string& path, std::string* warning);

private:
    const render::ParamInfo* param(const std::string& name) const;
    void bind(const std::string& param, int channel, int controller);

    const std::vector<render::ParamInfo>& params_;
    std::vector<MidiBinding> bindings_;
    std::vector<MidiBinding> foreign_;  // loaded for parameters this module lacks
    std::string armed_;
    std::string unloaded_;  // the map the last load() could not take, never saved over
};

}  // namespace play
