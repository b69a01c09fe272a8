// Where the tools' frames come from. Sources hand out premultiplied RGBA
// (top-down rows), as a host hands premultiplied textures to an effect.
#pragma once

#include "tools/media/Image.h"

#include <string>

namespace render {

class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Frame rate the source was made at; 0 when it has none (pictures).
    virtual double fps() const { return 0.0; }
    // True when the source ends by itself (sequences, video).
    virtual bool finite() const { return false; }
    // Frames a finite source announces it holds; 0 when it does not say.
    virtual long expectedFrames() const { return 0; }
    // Trouble met on the way that did not stop the source (damage the
    // decoder concealed), as one line; empty when there was none.
    virtual std::string warning() const { return {}; }
    // The next frame, premultiplied. False at the end (error left empty) or
    // on a failure (error set).
    virtual bool next(Image& out, std::string* error) = 0;
};

}  // namespace render
