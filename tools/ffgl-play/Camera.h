// A camera (a V4L2 device such as /dev/video0) read through the ffmpeg
// command as raw RGBA frames, at the camera's own size and rate.
#pragma once

#include "tools/media/FrameSource.h"
#include "tools/media/Subprocess.h"

#include <string>

namespace play {

// True for names such as "/dev/video0".
bool IsCameraDevice(const std::string& input);

class CameraSource : public render::FrameSource {
public:
    // Asks ffprobe for the camera's size, then starts ffmpeg on it. A camera
    // that is missing or busy fails here with ffmpeg's reason.
    bool open(const std::string& device, std::string* error);
    int width() const override { return w_; }
    int height() const override { return h_; }
    double fps() const override { return fps_; }
    bool next(render::Image& out, std::string* error) override;

private:
    std::string device_;
    render::Subprocess proc_;
    int w_ = 0, h_ = 0;
    double fps_ = 0.0;
};

}  // namespace play
