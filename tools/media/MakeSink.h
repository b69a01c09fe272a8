// The sink for what the user named as output.
#pragma once

#include "tools/media/FrameSink.h"

#include <memory>
#include <string>

namespace render {

// Chooses the sink from the output path: a pattern -> PNG sequence, ".png" ->
// one PNG (the last frame), ".mp4"/".m4v"/".mkv" -> H.264 video, ".mov" ->
// ProRes 4444 with alpha (or the codec asked for). Fails on anything else.
std::unique_ptr<FrameSink> MakeSink(const std::string& path, const OutputOptions& opts, std::string* error);

}  // namespace render
