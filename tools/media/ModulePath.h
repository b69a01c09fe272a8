// Where the tools look for the effect module when --plugin is not given.
#pragma once

#include <string>

namespace render {

// The module beside the executable, else the installed effect module
// (<libdir>/ffgl/ZynGlintcast.so). A build tree puts a link to the module it
// made beside each tool it builds; the install copies the tools alone, so an
// installed tool has nothing beside it but what the system put there. When
// neither exists, the path beside the executable, so the error names where
// it was looked for first.
std::string DefaultPluginPath();

}  // namespace render
