// Reads what the process writes to its standard error (the plugin's own
// diagnostics, such as its per-stage GPU times) while still passing every
// byte on to the original standard error, and keeps the latest line that
// starts with a given prefix for the panel to show.
#pragma once

#include <mutex>
#include <string>
#include <thread>

namespace play {

class StderrTap {
public:
    StderrTap() = default;
    ~StderrTap() { stop(); }
    StderrTap(const StderrTap&) = delete;
    StderrTap& operator=(const StderrTap&) = delete;

    // Routes file descriptor 2 through a pipe read by a thread. False (and
    // nothing changed) when the pipe cannot be made.
    bool start(const std::string& prefix);
    // Puts the original standard error back and joins the reader.
    void stop();
    // The latest line that began with the prefix (without it), or "".
    std::string latest() const;

private:
    void run();
    std::string prefix_;
    int readFd_ = -1, savedFd_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string latest_;
};

}  // namespace play
