/*
 * Reports the current WGL context as an opaque pointer and writes each log line to the debugger
 * and stdout.
 */
#include "platform/Platform.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace platform {

void* CurrentGLContext() { return reinterpret_cast<void*>(wglGetCurrentContext()); }

void LogLine(const char* text) {
    std::string line = text ? text : "";
    line += '\n';
    OutputDebugStringA(line.c_str());
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace platform
