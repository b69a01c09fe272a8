// Entry of the ffgl-play command, kept apart from main() so that tests can
// link the same code.
#pragma once

namespace play {

// Parses the command line, plays until the window is closed (or the frames
// asked for are done), and answers the exit code: 0 on success, 2 for a bad
// command line or value, 1 for any other failure. Errors are single lines on
// standard error.
int RunPlayTool(int argc, char** argv);

}  // namespace play
