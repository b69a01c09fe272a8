// Video decoded by the ffmpeg command into raw RGBA frames on a pipe.
#pragma once

#include "tools/media/FrameSource.h"
#include "tools/media/Subprocess.h"

#include <string>

namespace render {

class VideoSource : public FrameSource {
public:
    // `fps` > 0 asks ffmpeg to resample the video to that rate.
    bool open(const std::string& path, double fps, std::string* error);
    int width() const override { return w_; }
    int height() const override { return h_; }
    double fps() const override { return fps_; }
    bool finite() const override { return true; }
    // At the end of the stream, fewer frames than the file announces (its
    // frame count or duration) is an error: the file is damaged or cut short.
    bool next(Image& out, std::string* error) override;
    // What ffmpeg reported while decoding, when it did not stop the video.
    std::string warning() const override;
    // Frames the file announces; 0 when it does not say.
    long expectedFrames() const override { return expected_; }

private:
    std::string path_;
    Subprocess proc_;
    int w_ = 0, h_ = 0;
    double fps_ = 0.0;
    long frames_ = 0;
    long expected_ = 0;
    bool expectedIsFirm_ = false;  // from the video stream itself
    bool done_ = false;
};

}  // namespace render
