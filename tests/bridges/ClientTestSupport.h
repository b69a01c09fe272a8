// Small helpers shared by the tests that run real client programs (ffmpeg,
// melt, gst-launch-1.0, OBS) through a shell.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace clienttest {

// A shell word that stands for s exactly, whatever it holds.
inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A fresh folder /tmp/<prefix>XXXXXX for one suite's files, and the
// environment the client programs inherit: GL 4.1 core on llvmpipe with two
// threads unless the caller chose otherwise. False, with the reason, when no
// folder can be made.
inline bool PrepareClientRun(const std::string& prefix, std::filesystem::path& dir, std::string& error) {
    std::string templ = "/tmp/" + prefix + "XXXXXX";
    if (!mkdtemp(templ.data())) {
        error = "cannot make a temporary folder";
        return false;
    }
    dir = templ;
    setenv("MESA_GL_VERSION_OVERRIDE", "4.1", 0);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "410", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    return true;
}

}  // namespace clienttest
