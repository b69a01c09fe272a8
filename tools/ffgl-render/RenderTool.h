// Entry of the ffgl-render command, kept apart from main() so that tests can
// link the same code.
#pragma once

namespace render {

// Parses the command line, runs, and answers the process exit code: 0 on
// success, 2 for a bad command line or value, another non-zero code for any
// other failure. Errors are single lines on standard error.
int RunRenderTool(int argc, char** argv);

}  // namespace render
