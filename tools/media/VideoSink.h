// Video output: frames piped as raw RGBA into the ffmpeg command, which
// encodes them into a temporary file next to the output. H.264 gets the
// picture composed over the background colour; ProRes 4444 and QuickTime
// Animation keep straight alpha.
#pragma once

#include "tools/media/FrameSink.h"
#include "tools/media/PendingFile.h"
#include "tools/media/Subprocess.h"

#include <string>

namespace render {

class VideoSink : public FrameSink {
public:
    VideoSink(std::string path, VideoCodec codec, std::string container, const OutputOptions& opts)
        : path_(std::move(path)), codec_(codec), container_(std::move(container)), opts_(opts) {}
    ~VideoSink() override { abort(); }

    bool write(const Image& frame, long, std::string* error) override;

    // The file is put in place only when ffmpeg succeeded, said nothing (it
    // runs with "-v error": every message is a complaint; some write errors,
    // a full disk among them, leave its exit status at 0) and the finished
    // file holds every frame sent.
    bool prepare(Publisher& batch, std::string* error) override;

    void abort() override {
        if (proc_.running()) {
            proc_.closeStdin();
            proc_.terminate();
            proc_.wait();
        }
        file_.discard();
        started_ = false;
    }
    std::string describe() const override { return "video " + path_; }

private:
    bool start(int w, int h, std::string* error);

    // Frames of the finished file's video stream, as ffprobe counts them; -1
    // with *why set when it cannot be read at all.
    long StoredFrames(std::string* why) const;

    // The message of a failed output, with the cause ffmpeg gave; the files
    // of the output are dropped.
    void fail(std::string* error, const std::string& what);

    std::string path_;
    VideoCodec codec_;
    std::string container_;
    OutputOptions opts_;
    PendingFile file_;
    Subprocess proc_;
    bool started_ = false;
    int w_ = 0, h_ = 0;
    long frames_ = 0;
};

}  // namespace render
