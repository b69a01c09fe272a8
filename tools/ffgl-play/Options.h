// What the ffgl-play command line asks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace play {

// Plain settings with their starting values. Feed copies the whole struct when it opens, and an
// input of exactly "demo" makes it draw the built-in figure instead of opening a source.
struct Options {
    std::string input = "demo";
    std::string plugin;
    std::vector<std::string> sets;
    std::string size;
    double fps = 30.0;
    double bpm = 120.0;
    uint32_t seed = 1;
    std::string background = "checker";
    std::string screenshot = "ffgl-play.png";
    long screenshotAfter = 0;
    bool quit = false;
    bool noPanel = false;
    bool paused = false;
    bool events = false;
    std::string midiPort;
    std::string midiMap;
    std::string midiTestFeed;
};

}  // namespace play
