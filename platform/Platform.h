// Thin platform layer: the few calls that differ between Windows and Linux.
#pragma once

namespace platform {

// Handle of the OpenGL context current on the calling thread, or null. On
// Windows the WGL context; on Linux the current EGL context, or the current
// GLX context when no EGL context is current.
void* CurrentGLContext();

// Writes one line (a line end is added) to the debugger output where the
// platform has one, and to standard output.
void LogLine(const char* text);

}  // namespace platform
