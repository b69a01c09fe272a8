// The source for what the user named as input.
#pragma once

#include "tools/media/FrameSource.h"

#include <cstdint>
#include <memory>
#include <string>

namespace render {

// Opens "demo", a PNG file, a PNG sequence pattern or a video file.
std::unique_ptr<FrameSource> OpenSource(const std::string& input, uint32_t seed, int demoWidth, int demoHeight,
                                        double fps, bool fpsGiven, double bpm, std::string* error);

}  // namespace render
