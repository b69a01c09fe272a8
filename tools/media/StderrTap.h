// Reads what the process writes to its standard error (the plugin's own
// diagnostics, such as its per-stage GPU times) while passing it on to the
// original standard error, and keeps the latest line that starts with a
// given prefix, and how many such lines came, for the tools to show.
#pragma once

#include <mutex>
#include <string>
#include <thread>

namespace render {

class StderrTap {
public:
    StderrTap() = default;
    ~StderrTap() { stop(); }
    StderrTap(const StderrTap&) = delete;
    StderrTap& operator=(const StderrTap&) = delete;

    // Routes file descriptor 2 through a pipe read by a thread. Lines with
    // the prefix are passed on too unless `passMatches` is false. False (and
    // nothing changed) when the pipe cannot be made.
    bool start(const std::string& prefix, bool passMatches = true);
    // Puts the original standard error back and joins the reader.
    void stop();
    // The latest line that began with the prefix (without it), or "".
    std::string latest() const;
    // How many lines with the prefix have been read so far.
    long count() const;

private:
    void run();
    void pass(const char* data, size_t size);
    std::string prefix_;
    bool passMatches_ = true;
    long count_ = 0;
    int readFd_ = -1, savedFd_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string latest_;
};

}  // namespace render
