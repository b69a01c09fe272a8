/*
 * Builds the file names and rates passed to ffmpeg, and boils its output down to one cleaned line
 * per complaint.
 */
#include "tools/media/Ffmpeg.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace render {

std::string FileUrl(const std::string& path) { return "file:" + path; }

std::string FpsText(double fps) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", fps);
    return buf;
}

std::vector<std::string> DecoderMessages(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        // Repeat notes come indented, so a leading space is enough to drop them.
        if (l.empty() || std::isspace(static_cast<unsigned char>(l[0]))) continue;
        const size_t at = l.find(" @ 0x"), close = l.find(']');
        // Erasing from " @ 0x" up to the bracket turns "[h264 @ 0x55d0] bad data" into "[h264] bad
        // data", so equal complaints read the same in each run.
        if (l[0] == '[' && at != std::string::npos && close != std::string::npos && at < close) l.erase(at, close - at);
        if (l.rfind("[NULL] ", 0) == 0) l.erase(0, 7);  // a parser without a name
        while (!l.empty() && (l.back() == '.' || std::isspace(static_cast<unsigned char>(l.back())))) l.pop_back();
        if (!l.empty()) out.push_back(l);
    }
    return out;
}

}  // namespace render
