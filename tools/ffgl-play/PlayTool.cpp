// The ffgl-play command: plays an FFGL 2.x effect module live in a window, as
// a VJ host would, with a panel of the module's parameters.
#include "tools/ffgl-play/PlayTool.h"

#include "tools/ffgl-play/Options.h"
#include "tools/ffgl-play/Player.h"
#include "tools/media/CommandLine.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <string>

namespace play {

using render::AddVersionFlag;
using render::ParseCommandLine;

// Binds each command-line option to a field of one Options value, then builds the player and
// returns its exit code. CLI11 keeps references to those fields, so the value has to live until
// parsing is done.
int RunPlayTool(int argc, char** argv) {
    // With SIGPIPE ignored, a write to a pipe whose reader has gone returns an error instead of
    // killing the process, so the player can still shut down in order.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, OnPlaySignal);
    std::signal(SIGTERM, OnPlaySignal);

    // The field values set here are the defaults that capture_default_str() copies into the help
    // text, so they must be in place before the options are added.
    Options o;
    CLI::App app{"Plays an FFGL 2.x effect module (by default Zyn Glintcast) live in a window, with a panel of its\n"
                 "parameters. Keys: Tab panel, B bypass, Space pause, G background, T tap tempo, S screenshot,\n"
                 "Esc quit.",
                 "ffgl-play"};
    app.get_formatter()->column_width(34);
    AddVersionFlag(app, "ffgl-play");
    app.add_option("-i,--input", o.input,
                   "demo (the built-in dancing figure), a PNG file, a PNG sequence (frame_%04d.png), a video file "
                   "or a camera (/dev/video0); clips loop")
        ->capture_default_str();
    app.add_option("--plugin", o.plugin, "FFGL module to load (default: the Zyn Glintcast module beside the tool, of its build, else the installed one)");
    // Each --set takes exactly one value, so several settings need the flag repeated and a
    // following argument is not swallowed.
    app.add_option("--set", o.sets,
                   "NAME=VALUE at the start, by parameter name or display name, any case; options by name")
        ->allow_extra_args(false);
    app.add_option("--size", o.size, "window size WxH (default: the input's size; 640x360 for the demo)");
    app.add_option("--fps", o.fps, "input frame rate (default: the video's rate, else 30)")
        ->check(CLI::Range(0.001, 1000.0));
    app.add_option("--bpm", o.bpm, "tempo sent to the plugin (T taps a new one)")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 999.0));
    app.add_option("--seed", o.seed, "seed of the demo figure")->capture_default_str();
    app.add_option("--background", o.background, "behind transparent output: checker, black or #RRGGBB")
        ->capture_default_str();
    app.add_option("--screenshot", o.screenshot, "PNG file for screenshots (later ones get -2, -3 ...)")
        ->capture_default_str();
    app.add_option("--screenshot-after", o.screenshotAfter,
                   "save a screenshot after N frames, stepping the clock one input frame per frame")
        ->check(CLI::Range(1L, 100000000L));
    app.add_flag("--quit", o.quit, "exit after the --screenshot-after screenshot");
    app.add_flag("--no-panel", o.noPanel, "start with the panel hidden (Tab shows it)");
    app.add_flag("--paused", o.paused, "start paused (Space plays)");
    app.add_flag("--events", o.events,
                 "print one line per event on standard output (ready, frame, resize, set, screenshot, control "
                 "positions, midi), for scripts");
    app.add_option("--midi-port", o.midiPort,
                   "MIDI input port, by number or a part of its name; \"MIDI learn\" on the panel, then a "
                   "click on a parameter and a move of a controller, binds that control change to it");
    app.add_option("--midi-map", o.midiMap,
                   "JSON file of MIDI bindings: loaded at the start, saved at each new binding");
    // Tests feed MIDI messages without a device: one line per frame, "learn
    // NAME" or hexadecimal bytes.
    app.add_option("--midi-test-feed", o.midiTestFeed)->group("");

    // A result here is the exit code to leave with, and no player is built; an empty one means go
    // on.
    if (const auto done = ParseCommandLine(app, argc, argv, Fail)) return *done;
    Player player(o);
    // The parser is asked whether --fps was typed, because the stored number alone cannot tell a
    // given rate from a default. For the size, an empty string means not given.
    return player.run(!o.size.empty(), app.count("--fps") > 0);
}

}  // namespace play
