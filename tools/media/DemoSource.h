// The built-in demo: the dancing figure drawn frame by frame at a fixed rate.
#pragma once

#include "tools/media/DemoFigure.h"
#include "tools/media/FrameSource.h"

#include <cstdint>

namespace render {

class DemoSource : public FrameSource {
public:
    DemoSource(uint32_t seed, int width, int height, double fps, double bpm)
        : figure_(seed), w_(width), h_(height), fps_(fps), bpm_(bpm) {}
    int width() const override { return w_; }
    int height() const override { return h_; }
    bool next(Image& out, std::string* error) override;

private:
    DemoFigure figure_;
    int w_, h_;
    double fps_, bpm_;
    long frame_ = 0;
};

}  // namespace render
