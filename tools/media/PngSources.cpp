/*
 * Reads PNG files and hands them out premultiplied. A still repeats its picture without end; a
 * sequence reads its first frame in open(), so that the size is known early, and the others one by
 * one in next().
 */
#include "tools/media/PngSources.h"

#include "tools/media/Paths.h"

#include <sys/stat.h>

namespace render {

bool StillPngSource::open(const std::string& path, std::string* error) {
    if (!CheckReadable(path, error) || !ReadPng(path, img_, error)) return false;
    Premultiply(img_);
    return true;
}

bool StillPngSource::next(Image& out, std::string*) {
    out = img_;
    return true;
}

bool PngSequenceSource::open(const std::string& pattern, std::string* error) {
    text_ = pattern;
    if (!pattern_.parse(pattern, error)) return false;
    for (long n = 0; n <= 4; ++n) {
        const std::string path = pattern_.format(n);
        struct stat st {};
        // A missing number is skipped, but a file that exists and cannot be read ends the search
        // with an error. With only 3 and 4 present, the sequence starts at 3.
        if (::stat(path.c_str(), &st) != 0) continue;
        if (!CheckReadable(path, error) || !ReadPng(path, first_, error)) return false;
        Premultiply(first_);
        number_ = n;
        return true;
    }
    if (error) *error = "no frames match '" + pattern + "' (looked for " + pattern_.format(0) + " to " + pattern_.format(4) + ")";
    return false;
}

bool PngSequenceSource::next(Image& out, std::string* error) {
    if (firstPending_) {
        firstPending_ = false;
        const int w = first_.width, h = first_.height;
        out = std::move(first_);
        first_.width = w;  // the size stays known; the pixels are handed out
        first_.height = h;
        ++number_;
        return true;
    }
    const std::string path = pattern_.format(number_);
    struct stat st {};
    // Returns false with *error untouched, unlike a failed read.
    if (::stat(path.c_str(), &st) != 0) return false;  // the sequence ends at the first gap
    if (!ReadPng(path, out, error)) return false;
    Premultiply(out);
    ++number_;
    return true;
}

}  // namespace render
