// What the sources and sinks ask of the paths they are given.
#pragma once

#include <string>

namespace render {

// The extension in lower case, with its dot (".png"); empty when there is none.
std::string Extension(const std::string& path);

// True when the path names a file (not a directory) this process can open for
// reading; false with *error saying why not.
bool CheckReadable(const std::string& path, std::string* error);

}  // namespace render
