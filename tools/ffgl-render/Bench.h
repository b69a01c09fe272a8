// Frame-time measurement: at each size, the host's plain copy of the input
// into its framebuffer (the floor any effect pays), the plugin with its
// defaults, and the plugin with debris switched on. Each timed frame ends in
// glFinish so the GPU work is inside the measurement; input uploads are not.
// Under each size come the plugin's own stage times (its FX_PASS_TIMES
// lines, read from standard error) and one JSON line ("bench-json: {...}")
// with every figure, for comparing runs.
#pragma once

#include "tools/media/PluginParams.h"
#include "tools/media/PluginRunner.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace render {

struct BenchOptions {
    std::vector<std::pair<int, int>> sizes = {{1280, 720}, {1920, 1080}, {3840, 2160}};
    int frames = 30;
    int warmup = 5;
    uint32_t seed = 1;
    double fps = 60.0;
    double bpm = 120.0;
    std::vector<ParamSetting> settings;  // the user's --set values, for every plugin run
};

struct FrameStats {
    int count = 0;
    double median = 0, p10 = 0, p90 = 0, min = 0, max = 0;  // milliseconds
};
FrameStats Summarise(std::vector<double> ms);

// The named figures of a stage-time line after its prefix ("stab 9.440
// fields 65.644 ..."), in order; empty when the text is not of that form.
std::vector<std::pair<std::string, double>> ParseStageLine(const std::string& text);

// Parses "1280x720,1920x1080"; false with *error on anything else.
bool ParseSizeList(const std::string& text, std::vector<std::pair<int, int>>& out, std::string* error);

// The runner must have loaded the module and created its context. Prints the
// report on standard output. False with *error when a run cannot be set up.
bool RunBench(PluginRunner& runner, const BenchOptions& opts, std::string* error);

}  // namespace render
