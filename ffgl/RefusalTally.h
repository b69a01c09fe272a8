// When to log calls refused for one instance: the first refusal at once, then
// at most one line a minute, carrying the refusals since the line before. A
// host that draws one instance in two contexts by turns (a preview and an
// output window) refuses half its frames for as long as it runs; a line per
// frame would bury every other line of the log.
#pragma once

#include <cstdint>

namespace ffglex {

class RefusalTally {
public:
    static constexpr double kLineInterval = 60.0;  // seconds between lines

    // Counts one refusal at `now` (seconds of a monotonic clock). Answers how
    // many refusals the line due now reports (this one included), or 0 when
    // no line is due yet.
    uint64_t Note(double now) {
        ++sinceLine_;
        if (logged_ && now - lastLine_ < kLineInterval) return 0;
        logged_ = true;
        lastLine_ = now;
        const uint64_t count = sinceLine_;
        sinceLine_ = 0;
        return count;
    }
    // Refusals counted since the last line.
    uint64_t Pending() const { return sinceLine_; }

private:
    bool logged_ = false;
    double lastLine_ = 0.0;
    uint64_t sinceLine_ = 0;
};

}  // namespace ffglex
