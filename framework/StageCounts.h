// Instruction counts per frame stage, for measuring the plugin under
// callgrind (valgrind --tool=callgrind). With FX_STAGE_COUNTS present when the
// library loads and the process running under valgrind, the frame driver
// marks every stage boundary: it waits for the GL work queued so far
// (glFinish, so that a software rasteriser draws the stage's pixels inside
// the stage) and has callgrind write the instructions counted since the last
// mark as one dump named after what just ended ("zyn-stage F host",
// "zyn-stage F stab", ... "zyn-stage F debris", F the frame number). Counting
// is switched on at the first marked frame, so the loading, set-up and
// program builds before it run uncounted and fast.
//
// Outside valgrind, without the switch, or in a build without valgrind's
// headers (the Windows DLL) nothing is marked and no frame waits.
#pragma once

namespace zyn {

// The switch, read once when the library loads, and whether the process runs
// under valgrind with the client requests compiled in.
bool StageCountsEnabled();

// What one frame marks, in order: its start (ending the "host" segment, the
// work outside the plugin since the last frame), the start of each timed
// stage after the first (ending the one before), and its end (ending the
// last stage).
void StageCountFrameStart();
void StageCountBoundary(int nextStage);
void StageCountFrameEnd();

}  // namespace zyn
