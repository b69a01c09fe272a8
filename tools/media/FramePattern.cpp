/*
 * Splits a frame pattern into the literal text before and after its one number, then builds file
 * names by putting a zero-padded number between the two. LooksLikePattern is the looser test: it
 * accepts "%4d", which parse() then refuses with an explanation. Call parse() successfully before
 * format().
 */
#include "tools/media/FramePattern.h"

#include <cctype>
#include <cstdlib>

namespace render {

bool FramePattern::LooksLikePattern(const std::string& text) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        size_t j = i + 1;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        if (j < text.size() && text[j] == 'd') return true;
        // Steps over the second half of "%%", so that "%%d" counts as a literal percent sign and a
        // d, not as a conversion.
        if (text[i + 1] == '%') ++i;
    }
    return false;
}

bool FramePattern::parse(const std::string& text, std::string* error) {
    std::string before, after;
    bool found = false;
    int width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        std::string& out = found ? after : before;
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        std::string digits;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) digits += text[j++];
        // A width needs its leading zero: "%04d" passes with digits "04", while "%4d" is refused.
        // No digits at all means no padding.
        const bool validWidth = digits.empty() || (digits.size() <= 2 && digits[0] == '0' && std::atoi(digits.c_str()) <= 12);
        if (j >= text.size() || text[j] != 'd' || !validWidth || found) {
            if (error)
                *error = "malformed frame pattern '" + text +
                         "': use one %d or %0Nd (for example frame_%04d.png) and write a literal % as %%";
            return false;
        }
        found = true;
        width = digits.empty() ? 0 : std::atoi(digits.c_str());
        i = j;
    }
    if (!found) {
        if (error) *error = "frame pattern '" + text + "' has no %d";
        return false;
    }
    // The members change only once the whole text has passed, so a failed parse keeps the previous
    // pattern.
    prefix_ = before;
    suffix_ = after;
    width_ = width;
    return true;
}

std::string FramePattern::format(long number) const {
    std::string digits = std::to_string(number);
    // The width is a minimum: with width 4, 7 becomes "0007" and 12345 keeps its five digits.
    if (static_cast<int>(digits.size()) < width_) digits.insert(0, static_cast<size_t>(width_) - digits.size(), '0');
    return prefix_ + digits + suffix_;
}

}  // namespace render
