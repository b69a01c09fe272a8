/*
 * Chooses a frame source by trying the narrow cases first, the word demo, a numbered pattern and a
 * picture, and treats whatever is left as video; a source whose open fails is dropped and null
 * returned.
 */
#include "tools/media/OpenSource.h"

#include "tools/media/DemoSource.h"
#include "tools/media/FramePattern.h"
#include "tools/media/Paths.h"
#include "tools/media/PngSources.h"
#include "tools/media/VideoSource.h"

namespace render {

std::unique_ptr<FrameSource> OpenSource(const std::string& input, uint32_t seed, int demoWidth, int demoHeight,
                                        double fps, bool fpsGiven, double bpm, std::string* error) {
    if (input == "demo") return std::make_unique<DemoSource>(seed, demoWidth, demoHeight, fps, bpm);
    if (FramePattern::LooksLikePattern(input)) {
        auto src = std::make_unique<PngSequenceSource>();
        if (!src->open(input, error)) return nullptr;
        return src;
    }
    // A pattern names no single file on disk, so this check has to follow the pattern branch.
    if (!CheckReadable(input, error)) return nullptr;
    bool isPng = false;
    if (!HasPngSignature(input, &isPng, error)) return nullptr;
    if (isPng || Extension(input) == ".png") {
        auto src = std::make_unique<StillPngSource>();
        if (!src->open(input, error)) return nullptr;
        return src;
    }
    auto src = std::make_unique<VideoSource>();
    // Zero asks for no resampling, so a default rate does not alter the video's timing.
    if (!src->open(input, fpsGiven ? fps : 0.0, error)) return nullptr;
    return src;
}

}  // namespace render
