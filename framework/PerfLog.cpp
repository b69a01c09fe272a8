#include "framework/PerfLog.h"

#include "glres/GLCaps.h"
#include "platform/DocumentsFolder.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

namespace zyn {

static_assert(std::is_same<GLuint, unsigned int>::value, "query names are kept as unsigned int");

namespace {

// ---- Load-time switch of the pass timings ----------------------------------

// Read by a namespace-scope initialiser, which runs while the library is being
// loaded (before the host can call anything). PassTimesEnabled() reads the
// value, so this object file, and with it the initialiser, is always linked.
bool ReadPassTimesSwitch() { return std::getenv("FX_PASS_TIMES") != nullptr; }
const bool g_passTimesAtLoad = ReadPassTimesSwitch();

// ---- Process-wide switch state of the performance log ----------------------

constexpr double kCheckInterval = 3.0;   // seconds between looks at the switch
constexpr double kWindowLength = 5.0;    // seconds per log line
constexpr double kClockJumpBack = 10.0;  // a next scan further ahead than this is stale
constexpr int kPluginNameChars = 16;

struct SwitchState {
    std::vector<std::string> candidates;
    bool candidatesBuilt = false;
    std::string folder;      // folder of the last scan, empty when none
    bool on = false;         // result of the last scan
    double nextScan = 0.0;   // no new scan before this time
};

SwitchState& Switch() {
    static SwitchState state;  // lives until the module unloads
    return state;
}

perf::PluginNameSource g_nameSource = nullptr;

// One scan of the switch: FX_PERF, then a "perf_on" marker in each candidate
// folder in order. The first marker found picks the folder; FX_PERF alone
// logs to the first candidate.
void Scan(double now) {
    SwitchState& s = Switch();
    s.nextScan = now + kCheckInterval;
    s.folder.clear();
    s.on = std::getenv("FX_PERF") != nullptr;
    const std::vector<std::string>& candidates = perf::CandidateFolders();
    bool marker = false;
    for (const std::string& folder : candidates) {
        if (platform::PathExists(folder + "perf_on")) {
            s.on = true;
            s.folder = folder;
            marker = true;
            break;
        }
    }
    if (s.on && !marker && !candidates.empty()) s.folder = candidates.front();
}

// ---- Process-wide pass timings ----------------------------------------------
//
// Each frame's stage queries go into one of a few query sets used in ring
// order. A set's results are read only once all its queries report their
// result available, so reading never waits on the GPU; results therefore
// arrive a frame or two late, in frame order. A frame that finds every set
// still in flight is not timed and not counted.

constexpr int kPassSets = 4;
constexpr int kPassReportFrames = 30;

struct PassSet {
    GLuint queries[kPassStageCount] = {};
    bool used[kPassStageCount] = {};
};

struct PassTiming {
    bool made = false;
    PassSet sets[kPassSets];
    int oldest = 0;         // oldest set in flight
    int inFlight = 0;       // sets ended and not yet read
    int frameSet = -1;      // set of the current frame; -1 none yet, -2 untimed
    int open = -1;          // stage whose query is open, -1 when none
    double accumulatedMs[kPassStageCount] = {};
    long long frames = 0;
};

PassTiming& Passes() {
    static PassTiming state;  // lives until the module unloads
    return state;
}

// Picks the set for the current frame if it has none yet.
void ChoosePassSet(PassTiming& p) {
    if (p.frameSet != -1) return;
    p.frameSet = p.inFlight < kPassSets ? (p.oldest + p.inFlight) % kPassSets : -2;
}

void PrintPassLine(const PassTiming& p) {
    const double* a = p.accumulatedMs;
    const double n = kPassReportFrames;
    std::fprintf(stderr,
                 "passes ms: stab %.3f fields %.3f hist %.3f pre %.3f state %.3f main %.3f blit %.3f debris %.3f\n",
                 a[0] / n, a[1] / n, a[2] / n, a[3] / n, a[4] / n, a[5] / n, a[6] / n, a[7] / n);
    std::fflush(stderr);
}

// Reads every finished set, oldest first, and stops at the first that is not.
void CollectPassSets(PassTiming& p) {
    while (p.inFlight > 0) {
        PassSet& set = p.sets[p.oldest];
        for (int i = 0; i < kPassStageCount; ++i) {
            if (!set.used[i]) continue;
            GLint available = 0;
            glGetQueryObjectiv(set.queries[i], GL_QUERY_RESULT_AVAILABLE, &available);
            if (!available) return;
        }
        for (int i = 0; i < kPassStageCount; ++i) {
            if (!set.used[i]) continue;
            GLuint64 ns = 0;
            glGetQueryObjectui64v(set.queries[i], GL_QUERY_RESULT, &ns);
            p.accumulatedMs[i] += static_cast<double>(ns) / 1e6;
            set.used[i] = false;
        }
        p.oldest = (p.oldest + 1) % kPassSets;
        --p.inFlight;
        ++p.frames;
        if (p.frames % kPassReportFrames == 0) {
            PrintPassLine(p);
            std::fill(std::begin(p.accumulatedMs), std::end(p.accumulatedMs), 0.0);
        }
    }
}

}  // namespace

bool PassTimesEnabled() { return g_passTimesAtLoad; }

// ---- Plugin name and candidate folders --------------------------------------

namespace perf {

void SetPluginNameSource(PluginNameSource source) { g_nameSource = source; }

std::string PluginName() {
    const char* field = g_nameSource ? g_nameSource() : nullptr;
    if (!field) return std::string();
    size_t n = 0;
    while (n < static_cast<size_t>(kPluginNameChars) && field[n] != '\0') ++n;
    return std::string(field, n);
}

const std::vector<std::string>& CandidateFolders() {
    SwitchState& s = Switch();
    if (!s.candidatesBuilt || s.candidates.empty()) {
        s.candidates = platform::ZynFXDocumentsFolders();
        s.candidatesBuilt = true;
    }
    return s.candidates;
}

void ResetSwitchStateForTesting() { Switch() = SwitchState(); }

}  // namespace perf

// ---- Per-instance performance log -------------------------------------------

PerfLog::PerfLog() : clock_(&PerfLog::MonotonicSeconds) {}

double PerfLog::MonotonicSeconds() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<double>(ns.count()) / 1e9;
}

void PerfLog::SetClock(Clock clock) {
    clock_ = clock ? std::move(clock) : Clock(&PerfLog::MonotonicSeconds);
}

int PerfLog::PendingSlots() const {
    int n = 0;
    for (bool pending : slotPending_) n += pending ? 1 : 0;
    return n;
}

void PerfLog::ResetWindow(double now) {
    nextWrite_ = now + kWindowLength;
    windowStart_ = now;
    cpuTotal_ = cpuMax_ = gpuTotal_ = gpuMax_ = 0.0;
    frames_ = gpuSamples_ = 0;
}

void PerfLog::Check(double now) {
    nextCheck_ = now + kCheckInterval;
    SwitchState& s = Switch();
    if (now >= s.nextScan || s.nextScan - now > kClockJumpBack) Scan(now);
    logFolder_ = s.folder;
    if (!s.on) {
        loggingOn_ = false;
    } else if (!loggingOn_) {
        ResetWindow(now);
        loggingOn_ = true;
    }
}

void PerfLog::FrameStart() {
    const double now = clock_();
    if (now >= nextCheck_) Check(now);
    if (!loggingOn_) return;

    frameStart_ = now;
    // Without GPU timer queries (an ES context lacking the extension) the
    // frames go untimed on the GPU: its figure in the log reads -1.
    if (!queriesMade_ && !GpuTimersAvailable()) return;
    if (!queriesMade_) {
        glGenQueries(2 * kSlots, queries_);
        queriesMade_ = true;
        std::fill(std::begin(slotPending_), std::end(slotPending_), false);
        nextSlot_ = 0;
    }

    // Collect whatever GPU times have finished; never wait for one.
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!slotPending_[slot]) continue;
        GLint available = 0;
        glGetQueryObjectiv(queries_[2 * slot + 1], GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available) continue;
        GLuint64 start = 0;
        GLuint64 end = 0;
        glGetQueryObjectui64v(queries_[2 * slot], GL_QUERY_RESULT, &start);
        glGetQueryObjectui64v(queries_[2 * slot + 1], GL_QUERY_RESULT, &end);
        slotPending_[slot] = false;
        if (start < end) {
            const double ms = static_cast<double>(end - start) / 1e6;
            gpuTotal_ += ms;
            gpuMax_ = std::max(gpuMax_, ms);
            ++gpuSamples_;
        }
    }

    if (!slotPending_[nextSlot_]) glQueryCounter(queries_[2 * nextSlot_], GL_TIMESTAMP);
}

void PerfLog::FrameEnd(int viewportW, int viewportH, float renderScale) {
    if (!loggingOn_) return;
    const double now = clock_();

    // A frame whose slot was still pending at its start was not GPU-timed.
    if (queriesMade_ && !slotPending_[nextSlot_]) {
        glQueryCounter(queries_[2 * nextSlot_ + 1], GL_TIMESTAMP);
        slotPending_[nextSlot_] = true;
        nextSlot_ = (nextSlot_ + 1) % kSlots;
    }

    const double cpuMs = (now - frameStart_) * 1000.0;
    cpuTotal_ += cpuMs;
    cpuMax_ = std::max(cpuMax_, cpuMs);
    ++frames_;

    if (now >= nextWrite_) {
        WriteLine(now, viewportW, viewportH, renderScale);
        // Written or dropped, the next line covers a fresh window.
        ResetWindow(now);
    }
}

void PerfLog::WriteLine(double now, int viewportW, int viewportH, float renderScale) {
    const double elapsed = std::max(now - windowStart_, 0.001);
    const double fps = frames_ / elapsed;
    const double cpuAvg = cpuTotal_ / (frames_ > 0 ? frames_ : 1);
    const double gpuAvg = gpuSamples_ > 0 ? gpuTotal_ / gpuSamples_ : -1.0;

    char date[32] = "";
    std::tm local{};
    if (platform::ToLocalTime(std::time(nullptr), &local)) {
        std::strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &local);
    }
    const std::string name = perf::PluginName();

    std::FILE* f = platform::OpenForAppend(logFolder_ + "perf.log");
    if (!f) return;  // no folder or not writable: the line is dropped
    std::fprintf(f, "%s  %-16s  %5dx%-5d scale %3.0f%%  %5.1f fps  gpu %6.2f ms (max %6.2f)  cpu %5.2f ms (max %5.2f)\n",
                 date, name.c_str(), viewportW, viewportH, static_cast<double>(renderScale) * 100.0, fps, gpuAvg,
                 gpuMax_, cpuAvg, cpuMax_);
    std::fclose(f);
}

void PerfLog::Release() {
    if (queriesMade_) {
        glDeleteQueries(2 * kSlots, queries_);
        std::fill(std::begin(queries_), std::end(queries_), 0u);
        queriesMade_ = false;
    }
    std::fill(std::begin(slotPending_), std::end(slotPending_), false);
}

// ---- Pass timings -------------------------------------------------------------

void PerfLog::PassTimerBegin(int stage) {
    if (!PassTimesEnabled() || stage < 0 || stage >= kPassStageCount) return;
    PassTiming& p = Passes();
    if (!p.made && !GpuTimersAvailable()) {
        static bool said = false;
        if (!said) {
            std::fputs("passes ms: off: this context has no GPU timer queries (EXT_disjoint_timer_query_webgl2)\n",
                       stderr);
            std::fflush(stderr);
            said = true;
        }
        return;
    }
    if (!p.made) {
        for (PassSet& set : p.sets) glGenQueries(kPassStageCount, set.queries);
        p.made = true;
    }
    ChoosePassSet(p);
    if (p.frameSet < 0) return;  // every set still in flight: frame untimed
    if (p.open >= 0) glEndQuery(GL_TIME_ELAPSED);
    PassSet& set = p.sets[p.frameSet];
    glBeginQuery(GL_TIME_ELAPSED, set.queries[stage]);
    set.used[stage] = true;
    p.open = stage;
}

void PerfLog::ReportPassTimes() {
    if (!PassTimesEnabled()) return;
    PassTiming& p = Passes();
    if (!p.made && !GpuTimersAvailable()) return;  // no timer queries in this context
    if (p.open >= 0) {
        glEndQuery(GL_TIME_ELAPSED);
        p.open = -1;
    }
    ChoosePassSet(p);  // a frame with no stage started still counts
    if (p.frameSet >= 0) ++p.inFlight;
    p.frameSet = -1;
    CollectPassSets(p);
}

}  // namespace zyn
