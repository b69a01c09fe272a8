// Where the tools look for the effect module when --plugin is not given.
#pragma once

#include <string>

namespace render {

// A module beside the executable, the one this build made, the build tree's,
// seen from a tool one or two folders below the build root (tools/,
// tools/play/), or the installed effect module (<libdir>/ffgl/). When none
// exists, the path beside the executable, so the error names where it was
// looked for first.
std::string DefaultPluginPath();

}  // namespace render
