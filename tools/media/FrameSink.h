// Where the tools' frames go. Sinks take premultiplied frames and write
// straight alpha (or, for formats without alpha, the picture composed over a
// background colour). Every file a sink writes first exists under a temporary
// name and gets its final name only when it is complete; a sink that is
// aborted or destroyed without finishing removes what it wrote. Several
// outputs of one render are put in place together by a Publisher: all of
// them or none, and a file that stood under an output's name before comes
// back when the render fails.
#pragma once

#include "tools/media/Image.h"
#include "tools/media/MadeFolders.h"
#include "tools/media/Publisher.h"

#include <cstdint>
#include <string>
#include <vector>

namespace render {

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // `frame` is premultiplied; `index` counts from 0.
    virtual bool write(const Image& frame, long index, std::string* error) = 0;
    // Completes the output under temporary names and hands its files to
    // `batch`, which puts them in place together with other outputs; after a
    // failure nothing of it is left.
    virtual bool prepare(Publisher& batch, std::string* error);
    // Completes the output and puts it in place on its own; after a failure
    // nothing of it is left.
    virtual bool finish(std::string* error);
    // Drops everything written so far.
    virtual void abort() = 0;
    virtual std::string describe() const = 0;
    // Removes the files a successful finish() created where no file stood
    // before. A file that finish() replaced is left alone: it cannot be told
    // from the user's. Outputs that must succeed or fail together go through
    // prepare() and one Publisher instead.
    void unpublish();

protected:
    std::vector<std::string> published_;
};

struct Rgb8 {
    uint8_t r = 0, g = 0, b = 0;
};

enum class VideoCodec { Auto, H264, ProRes4444, QtRle };

struct OutputOptions {
    VideoCodec codec = VideoCodec::Auto;
    Rgb8 background;  // for formats without alpha
    double fps = 30.0;
    long startNumber = 1;  // first number of a PNG sequence
    MadeFolders* folders = nullptr;  // where the folders the outputs make are noted
};

}  // namespace render
