// Where the frames come from: the demo figure drawn at the window's size for
// the host time, or any other source read frame by frame at its own rate and
// started again at its end.
#pragma once

#include "tools/ffgl-play/Options.h"
#include "tools/media/DemoFigure.h"
#include "tools/media/FrameSource.h"
#include "tools/media/Image.h"

#include <memory>
#include <string>

namespace play {

class Feed {
public:
    bool open(const Options& o, bool fpsGiven, std::string* error);
    bool isDemo() const { return demo_; }
    double rate() const { return rate_; }
    int width() const { return demo_ ? 640 : source_->width(); }
    int height() const { return demo_ ? 360 : source_->height(); }

    // The picture for input frame `frame` (at time frame / rate for the
    // demo), premultiplied, top-down, at width x height.
    bool get(long frame, int width, int height, render::Image& out, std::string* error);

private:
    bool reopen(std::string* error);
    // The next picture; at the end of a clip, the clip again from its start.
    bool read(std::string* error);

    Options opts_;
    bool fpsGiven_ = false;
    bool demo_ = false;
    double rate_ = 30.0;
    std::unique_ptr<render::DemoFigure> figure_;
    std::unique_ptr<render::FrameSource> source_;
    render::Image picture_;
    long last_ = -1;
};

}  // namespace play
