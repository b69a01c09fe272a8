// PNG input: one picture, or a numbered sequence of them.
#pragma once

#include "tools/media/FramePattern.h"
#include "tools/media/FrameSource.h"

#include <string>

namespace render {

// One picture, handed out again for every frame.
class StillPngSource : public FrameSource {
public:
    bool open(const std::string& path, std::string* error);
    int width() const override { return img_.width; }
    int height() const override { return img_.height; }
    bool next(Image& out, std::string* error) override;

private:
    Image img_;
};

class PngSequenceSource : public FrameSource {
public:
    // Finds the first frame among the numbers 0 to 4 (as ffmpeg does) and
    // reads it; fails when none exists or it cannot be read.
    bool open(const std::string& pattern, std::string* error);
    int width() const override { return first_.width; }
    int height() const override { return first_.height; }
    bool finite() const override { return true; }
    bool next(Image& out, std::string* error) override;

private:
    FramePattern pattern_;
    std::string text_;
    Image first_;
    bool firstPending_ = true;
    long number_ = 0;
};

}  // namespace render
