// The player's MIDI: a port read through MidiInput, or a test feed read one
// line a frame; control changes move their parameters through the same path
// as the panel, and new bindings are saved to the --midi-map file.
#include "tools/ffgl-play/Player.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace play {
namespace {

// Parses one line of a --midi-test-feed file: "learn NAME" arms a parameter,
// "await learn" holds the feed until a parameter is armed (from the panel),
// anything else is a MIDI message as hexadecimal bytes ("B0 4A 00"). Blank
// lines and lines from '#' on are skipped (false).
bool ParseFeedLine(const std::string& line, std::string& learn, std::vector<uint8_t>& message) {
    learn.clear();
    message.clear();
    const std::string text = line.substr(0, line.find('#'));
    std::istringstream in(text);
    std::string word;
    if (!(in >> word)) return false;
    if (word == "await") {
        learn = "?";
        return true;
    }
    if (word == "learn") {
        std::getline(in >> std::ws, learn);
        return !learn.empty();
    }
    do {
        char* end = nullptr;
        const unsigned long v = std::strtoul(word.c_str(), &end, 16);
        if (*end != '\0' || v > 255) return false;
        message.push_back(static_cast<uint8_t>(v));
    } while (in >> word);
    return true;
}

}  // namespace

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
    if (!o_.midiMap.empty() && midiOn_) {
        std::string warning;
        midi_.load(o_.midiMap, &warning);
        if (!warning.empty()) Warn(warning);
        for (const MidiBinding& b : midi_.bindings())
            event("midi bind %s %s", b.param.c_str(), MidiBindings::Describe(b).c_str());
    }
}

void Player::midiLearn(const std::string& name) {
    if (midi_.learn(name)) event("midi learn %s", name.c_str());
}

// A control change moves its parameter through the same path as the panel.
void Player::midiMessage(const uint8_t* msg, size_t size) {
    bool bound = false;
    const std::optional<render::ParamSetting> s = midi_.handle(msg, size, &bound);
    if (bound) {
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
    while (feedNext_ < feedLines_.size()) {
        std::string learn;
        const bool used = ParseFeedLine(feedLines_[feedNext_], learn, msg);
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

}  // namespace play
