// A fixture holding the assembled Glintcast main shader (effect, library and
// wrapper, exactly as the effect object hands it to the host layer) in a
// fresh GL context.
#pragma once

#include "effects/glintcast/Quor_Glintcast.h"
#include "tests/support/TestSupport.h"
#include "tests/unit/CpuShaderRef.h"

#include <gtest/gtest.h>

#include <string>

namespace glintref {

class GlintcastShaderTest : public ::testing::Test {
protected:
    testsupport::GLTestContext gl;
    GLuint prog = 0;

    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << gl.error();
        Quor_Glintcast glint;
        std::string log;
        prog = gpuref::BuildProgram(glint.CompleteFragment(glint.MainSource()), &log);
        ASSERT_NE(prog, 0u) << log;
    }
    void TearDown() override {
        if (prog) glDeleteProgram(prog);
    }
};

}  // namespace glintref
