// What the video source and sink say to the ffmpeg and ffprobe commands, and
// how they read what those commands say back.
#pragma once

#include <string>
#include <vector>

namespace render {

// ffmpeg and ffprobe read "file:" URLs as plain local paths: a name that
// starts with "-" or looks like "http://..." stays a file name.
std::string FileUrl(const std::string& path);

// A frame rate as ffmpeg's options take it ("29.97").
std::string FpsText(double fps);

// ffmpeg's messages (it runs with "-v error", so each is a complaint), one a
// line, with the object addresses taken out of the "[h264 @ 0x55d0...]"
// tags; "Last message repeated" notes are not messages of their own.
std::vector<std::string> DecoderMessages(const std::string& text);

}  // namespace render
