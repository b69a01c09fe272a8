// A one-line progress bar on standard error: frames done, frames per second
// and time left. Silent unless standard error is a terminal.
#pragma once

#include <chrono>
#include <string>

namespace render {

class Progress {
public:
    // total <= 0: unknown length (no bar, no time left).
    Progress(long total, bool enabled);
    void update(long done);
    void finish();
    bool enabled() const { return enabled_; }
    // "1:05" or "1:02:03"
    static std::string Clock(double seconds);

private:
    void draw(long done);
    long total_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace render
