/*
 * Reads MIDI messages from one input port through RtMidi, or, in a build without it, offers the
 * same methods with open() and poll() reporting failure. open() finds the port by number or name
 * and hands the connected input to impl_ only once everything has worked. After that the caller
 * polls for one message at a time, and poll() on an unopened input just returns false.
 */
#include "tools/ffgl-play/MidiInput.h"

#ifdef ZYN_HAVE_RTMIDI
#include <RtMidi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace play {

#ifdef ZYN_HAVE_RTMIDI
namespace {

std::string Lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower() is undefined for negative values,
    // which bytes of non-ASCII port names can be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The MIDI driver (ALSA and RtMidi itself) writes its own diagnostics to
// standard error; while the port is opened they are held back, so that a
// failure is reported in one line of ours.
class QuietStderr {
public:
    QuietStderr() {
        // Flushed before the switch so that text already buffered still reaches the real standard
        // error. The redirection covers the whole process, other threads included.
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) ::dup2(null, 2);
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        // Anything the driver left in the buffer must go to /dev/null before the saved descriptor
        // returns.
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, 2);
            ::close(saved_);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

// With a callback set, RtMidi reports errors to it instead of printing or throwing, which is why
// open() checks isPortOpen() itself.
void IgnoreMidiError(RtMidiError::Type, const std::string&, void*) {}

}  // namespace

struct MidiInput::Impl {
    std::unique_ptr<RtMidiIn> in;
};

bool MidiInput::Available() { return true; }

bool MidiInput::open(const std::string& port, std::string* error) {
    // The old port closes first, so a failed open() leaves no input at all.
    impl_->in.reset();
    try {
        // Declared before `in`, so it is destroyed after it and also hides what closing a failed
        // input prints.
        QuietStderr quiet;
        auto in = std::make_unique<RtMidiIn>(RtMidi::UNSPECIFIED, "ffgl-play");
        in->setErrorCallback(IgnoreMidiError, nullptr);
        const unsigned count = in->getPortCount();
        if (count == 0) {
            if (error) *error = "no MIDI input port on this machine";
            return false;
        }
        // count stands for "none chosen", as valid ports run from 0 to count - 1.
        unsigned chosen = count;
        const bool number = !port.empty() && std::all_of(port.begin(), port.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
        if (number) {
            const unsigned long n = std::strtoul(port.c_str(), nullptr, 10);
            if (n < count) chosen = static_cast<unsigned>(n);
        } else {
            // The lowest matching port wins. An empty `port` is found in every name and so takes
            // port 0.
            for (unsigned i = 0; i < count && chosen == count; ++i)
                if (Lower(in->getPortName(i)).find(Lower(port)) != std::string::npos) chosen = i;
        }
        if (chosen == count) {
            std::string names;
            for (unsigned i = 0; i < count; ++i)
                names += (i ? ", " : "") + std::to_string(i) + " '" + in->getPortName(i) + "'";
            if (error) *error = "no MIDI input port '" + port + "' (ports: " + names + ")";
            return false;
        }
        in->openPort(chosen, "ffgl-play in");
        if (!in->isPortOpen()) {
            if (error) *error = "cannot open the MIDI input port '" + in->getPortName(chosen) + "'";
            return false;
        }
        in->ignoreTypes(true, true, true);  // no SysEx, timing or active sensing
        impl_->in = std::move(in);
        return true;
    } catch (const RtMidiError& e) {
        std::string what = e.getMessage();
        for (char& c : what)
            if (c == '\n') c = ' ';
        if (error) *error = "MIDI is not available (" + what + ")";
        return false;
    }
}

bool MidiInput::poll(std::vector<uint8_t>& message) {
    message.clear();
    if (!impl_->in) return false;
    std::vector<unsigned char> m;
    try {
        impl_->in->getMessage(&m);
    } catch (const RtMidiError&) {
        return false;
    }
    // getMessage() does not wait; an empty vector means the queue is empty. Callers can poll until
    // false to drain it.
    if (m.empty()) return false;
    message.assign(m.begin(), m.end());
    return true;
}

#else

struct MidiInput::Impl {};

bool MidiInput::Available() { return false; }

bool MidiInput::open(const std::string&, std::string* error) {
    if (error) *error = "this ffgl-play was built without MIDI (librtmidi-dev was not found)";
    return false;
}

bool MidiInput::poll(std::vector<uint8_t>& message) {
    message.clear();
    return false;
}

#endif

// Defined here, where Impl is complete in either build, because unique_ptr needs the full type to
// create and delete it.
MidiInput::MidiInput() : impl_(std::make_unique<Impl>()) {}
MidiInput::~MidiInput() = default;

}  // namespace play
