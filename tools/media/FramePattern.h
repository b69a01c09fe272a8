// Frame-number patterns such as "frame_%04d.png": exactly one %d or %0Nd
// conversion; "%%" stands for a literal percent sign. Sequences of PNG files
// are read and written through them.
#pragma once

#include <string>

namespace render {

class FramePattern {
public:
    // False with *error set when the text is not such a pattern.
    bool parse(const std::string& text, std::string* error);
    std::string format(long number) const;
    static bool LooksLikePattern(const std::string& text);  // contains a % conversion at all

private:
    std::string prefix_, suffix_;
    int width_ = 0;
};

}  // namespace render
