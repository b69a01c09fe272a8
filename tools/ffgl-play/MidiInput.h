// MIDI input from a device (through RtMidi, when the build found it), read
// message by message on the player's own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace play {

class MidiInput {
public:
    MidiInput();
    ~MidiInput();
    MidiInput(const MidiInput&) = delete;
    MidiInput& operator=(const MidiInput&) = delete;

    // Whether this build can read MIDI at all.
    static bool Available();
    // Opens input port `port`: its number, or a part of its name (any case).
    // False with a one-line *error when MIDI, the port or the device is
    // missing.
    bool open(const std::string& port, std::string* error);
    // The next message received, if any.
    bool poll(std::vector<uint8_t>& message);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace play
