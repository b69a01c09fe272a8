#include "framework/StageCounts.h"

#include "framework/PerfLog.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>

// Valgrind's client requests are a few marker instructions that do nothing
// outside valgrind. Builds without valgrind's headers (the Windows DLL, a
// machine without valgrind, the packaged module) leave them out.
#if defined(ZYN_STAGE_COUNTS) && defined(__has_include)
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define ZYN_HAVE_CALLGRIND 1
#endif
#endif

namespace zyn {
namespace {

// The stage labels of the pass timings, in frame order.
const char* const kStageNames[kPassStageCount] = {"stab", "fields", "hist", "pre", "state", "main", "blit", "debris"};

bool ReadSwitch() {
#ifdef ZYN_HAVE_CALLGRIND
    return std::getenv("FX_STAGE_COUNTS") != nullptr && RUNNING_ON_VALGRIND;
#else
    return false;
#endif
}
const bool g_stageCountsAtLoad = ReadSwitch();

unsigned long g_frame = 0;       // frames marked so far
int g_open = -1;                 // stage being counted, -1 before the first stage of a frame
#ifdef ZYN_HAVE_CALLGRIND
bool g_collecting = false;  // callgrind counts: from the second frame on
#endif

void Mark(const char* segment) {
#ifdef ZYN_HAVE_CALLGRIND
    if (!g_collecting) return;
    glFinish();
    char name[64];
    std::snprintf(name, sizeof name, "zyn-stage %lu %s", g_frame, segment);
    CALLGRIND_DUMP_STATS_AT(name);
#else
    (void)segment;
#endif
}

}  // namespace

bool StageCountsEnabled() { return g_stageCountsAtLoad; }

void StageCountFrameStart() {
    if (!g_stageCountsAtLoad) return;
    ++g_frame;
#ifdef ZYN_HAVE_CALLGRIND
    if (!g_collecting && g_frame >= 2) {
        // Everything before the second frame (loading, set-up, and the first
        // frame, which builds every program the software rasteriser draws
        // with) is left out, and runs at valgrind's uninstrumented speed when
        // the run starts with --instr-atstart=no.
        glFinish();
        CALLGRIND_START_INSTRUMENTATION;
        CALLGRIND_ZERO_STATS;
        g_collecting = true;
    }
#endif
    Mark("host");
    g_open = 0;
}

void StageCountBoundary(int nextStage) {
    if (!g_stageCountsAtLoad || g_open < 0 || nextStage <= g_open || nextStage >= kPassStageCount) return;
    Mark(kStageNames[g_open]);
    g_open = nextStage;
}

void StageCountFrameEnd() {
    if (!g_stageCountsAtLoad || g_open < 0) return;
    Mark(kStageNames[g_open]);
    g_open = -1;
}

}  // namespace zyn
