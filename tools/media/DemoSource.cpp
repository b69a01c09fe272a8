/*
 * Draws frame n at n / fps seconds, counting from zero, without end.
 */
#include "tools/media/DemoSource.h"

namespace render {

bool DemoSource::next(Image& out, std::string*) {
    out = figure_.Render(w_, h_, static_cast<double>(frame_) / fps_, bpm_);
    ++frame_;
    return true;
}

}  // namespace render
