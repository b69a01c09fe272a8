// Two diagnostics built into the frame driver, both off unless switched on
// from outside the host:
//
// - The performance log. Switched on by the environment variable FX_PERF or
//   by a file named "perf_on" in a ZynFX documents folder. Each effect
//   instance then measures the CPU and GPU time of its frames and every five
//   seconds appends one line of averages and maxima to "perf.log" in that
//   folder. The switch is looked at again every three seconds, so logging can
//   be started and stopped while the host runs. GPU times come from a ring of
//   four timestamp-query pairs whose results are only polled, never waited
//   for, so the log never stalls the pipeline.
//
// - The pass timings. When FX_PASS_TIMES is in the environment at the moment
//   the library is loaded, each of the eight stages of a frame is bracketed by
//   a GPU elapsed-time query, and every 30 timed frames the average
//   milliseconds per stage are printed as one line on standard error. The
//   pass-timing state is process-wide; frames of all instances are mixed.
//
// Everything runs on the host's render thread with the instance's GL context
// current. The process-wide state has no lock: the host calls one instance at
// a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zyn {

// Stages of a frame timed by the pass timings, in frame order.
enum PassStage : int {
    kPassStab = 0,    // input stabilisation and the motion-reveal history
    kPassFields = 1,  // mask, blurs, field stabiliser, motion, physics, low-pass
    kPassHist = 2,    // capture of past frames (echoes)
    kPassPre = 3,     // the effect's pre-pass
    kPassState = 4,   // the effect's memory passes
    kPassMain = 5,    // the main effect pass, with the debris set-up before it
    kPassBlit = 6,    // copy of a reduced-scale render to the host framebuffer
    kPassDebris = 7,  // debris simulation, atlas capture and debris render
    kPassStageCount = 8
};

// True when FX_PASS_TIMES was present when the library was loaded. Setting the
// variable later changes nothing.
bool PassTimesEnabled();

// One per effect instance.
class PerfLog {
public:
    // Seconds on a monotonic clock.
    using Clock = std::function<double()>;

    PerfLog();
    PerfLog(const PerfLog&) = delete;
    PerfLog& operator=(const PerfLog&) = delete;
    // Deletes no GL object (no context is guaranteed here): the owner calls
    // Release() from its GL clean-up.
    ~PerfLog() = default;

    // Start of a frame, after the host viewport was read and before any pass.
    // Re-examines the switch every three seconds; when logging is on, collects
    // finished GPU times and issues this frame's start timestamp.
    void FrameStart();

    // Start of a timed stage (a PassStage). Does nothing unless pass timings
    // are enabled; an index outside 0..7 is ignored.
    void PassTimerBegin(int stage);

    // After the last pass of a frame: closes the open stage query and adds
    // every finished frame's stage times; prints the stage line every 30
    // frames. Does nothing unless pass timings are enabled.
    void ReportPassTimes();

    // Last call of a frame, with the host viewport size and the render scale.
    // Issues the end timestamp, adds the frame's CPU time and, once five
    // seconds of the window have passed, appends the line to "perf.log".
    void FrameEnd(int viewportW, int viewportH, float renderScale);

    // Deletes this instance's timestamp queries and forgets their pending
    // results; they are made again on next use.
    void Release();

    // Replaces the monotonic clock (tests drive time with it).
    void SetClock(Clock clock);

    // Read-only views for diagnostics and tests.
    bool LoggingOn() const { return loggingOn_; }
    const std::string& LogFolder() const { return logFolder_; }
    bool QueriesMade() const { return queriesMade_; }
    int PendingSlots() const;

    // Monotonic clock in seconds (steady clock, nanoseconds / 1e9).
    static double MonotonicSeconds();

private:
    static constexpr int kSlots = 4;

    void Check(double now);
    void ResetWindow(double now);
    void WriteLine(double now, int viewportW, int viewportH, float renderScale);

    Clock clock_;

    bool loggingOn_ = false;
    bool queriesMade_ = false;
    unsigned int queries_[2 * kSlots] = {};  // GL names; slot i: start 2i, end 2i + 1
    bool slotPending_[kSlots] = {};
    int nextSlot_ = 0;
    double nextCheck_ = 0.0;
    double nextWrite_ = 0.0;
    double windowStart_ = 0.0;
    double frameStart_ = 0.0;
    double cpuTotal_ = 0.0;
    double cpuMax_ = 0.0;
    double gpuTotal_ = 0.0;
    double gpuMax_ = 0.0;
    int frames_ = 0;
    int gpuSamples_ = 0;
    std::string logFolder_;
};

namespace perf {

// Where the log line's plugin name comes from: a function answering the
// plugin's 16-byte registered name field (read as at most 16 characters, no
// terminator needed), or null when no plugin is registered. Unset, or a null
// answer, gives an empty name.
using PluginNameSource = const char* (*)();
void SetPluginNameSource(PluginNameSource source);

// The plugin name as it goes into the log line (at most 16 characters).
std::string PluginName();

// The candidate ZynFX documents folders, built on first use and kept for the
// life of the process (built again while the list is empty).
const std::vector<std::string>& CandidateFolders();

// Forgets the process-wide switch state (candidate folders, last scan result,
// next scan time) so a test can start from a freshly loaded library.
void ResetSwitchStateForTesting();

}  // namespace perf
}  // namespace zyn
