/*
 * Turns a frame number into a picture of the wanted size, either by drawing the demo figure or by
 * stepping an opened source forward. open() chooses between the two and settles the rate; get()
 * then counts reads in last_ so that picture_ matches the frame asked for. open() has to succeed
 * before get(), which uses the object it made.
 */
#include "tools/ffgl-play/Feed.h"

#include "tools/ffgl-play/Camera.h"
#include "tools/media/OpenSource.h"

#include <utility>

namespace play {

bool Feed::open(const Options& o, bool fpsGiven, std::string* error) {
    opts_ = o;
    fpsGiven_ = fpsGiven;
    demo_ = o.input == "demo";
    if (demo_) {
        figure_ = std::make_unique<render::DemoFigure>(o.seed);
        rate_ = o.fps;
        return true;
    }
    if (!reopen(error)) return false;
    rate_ = fpsGiven ? o.fps : (source_->fps() > 0 ? source_->fps() : 30.0);
    return true;
}

bool Feed::get(long frame, int width, int height, render::Image& out, std::string* error) {
    if (demo_) {
        // Nothing is drawn when frame and size are unchanged, so the caller must pass the same
        // image again, still holding the last drawing.
        if (frame != last_ || width != out.width || height != out.height)
            out = figure_->Render(width, height, static_cast<double>(frame) / rate_, opts_.bpm);
        last_ = frame;
        return true;
    }
    // A finite source asked for an earlier frame restarts at frame 0 and steps forward; one that
    // is not finite keeps its current picture.
    if (frame < last_ || last_ < 0) {
        // Still pictures are read once; anything else runs forward only.
        if (last_ < 0 || source_->finite()) {
            if (last_ >= 0 && !reopen(error)) return false;
            if (!read(error)) return false;
            last_ = 0;
        }
    }
    while (last_ < frame) {
        if (!read(error)) return false;
        ++last_;
    }
    if (picture_.width != width || picture_.height != height)
        out = render::ResizePremultiplied(picture_, width, height);
    else
        out = picture_;
    return true;
}

bool Feed::reopen(std::string* error) {
    source_.reset();
    if (IsCameraDevice(opts_.input)) {
        auto cam = std::make_unique<CameraSource>();
        if (!cam->open(opts_.input, error)) return false;
        source_ = std::move(cam);
    } else {
        source_ = render::OpenSource(opts_.input, opts_.seed, 640, 360, opts_.fps, fpsGiven_, opts_.bpm, error);
        if (!source_) return false;
    }
    return true;
}

bool Feed::read(std::string* error) {
    std::string err;
    if (source_->next(picture_, &err)) return true;
    // No error text means the clip simply ended. It is reopened once per call, so a clip without
    // frames fails instead of looping.
    if (err.empty() && source_->finite()) {
        if (!reopen(error)) return false;
        if (source_->next(picture_, &err)) return true;
    }
    if (error) *error = err.empty() ? "the input '" + opts_.input + "' has no frames" : err;
    return false;
}

}  // namespace play
