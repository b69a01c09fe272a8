// Helpers for the analysis-pass tests: a GL fixture that drives
// zyn::AnalysisPasses directly, small RGBA images on the CPU, upload and
// read-back of textures, and a CPU bilinear sampler that behaves like GL's
// (texel centres at (i + 0.5) / size, clamp-to-edge).
#pragma once

#include "framework/FXBase.h"
#include "passes/AnalysisPasses.h"
#include "tests/support/TestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace passesref {

using Px = std::array<float, 4>;

// A straight-to-memory RGBA float image, row 0 at the bottom (GL's order).
struct Img {
    int w = 0, h = 0;
    std::vector<float> px;

    Img() = default;
    Img(int width, int height, Px fill = {0, 0, 0, 0}) : w(width), h(height), px(size_t(width) * height * 4) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) Set(x, y, fill);
    }
    float* At(int x, int y) { return &px[(size_t(y) * w + x) * 4]; }
    const float* At(int x, int y) const { return &px[(size_t(y) * w + x) * 4]; }
    // Clamp-to-edge texel fetch.
    const float* Clamped(int x, int y) const { return At(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1)); }
    float C(int x, int y, int ch) const { return At(x, y)[ch]; }
    void Set(int x, int y, Px v) {
        float* p = At(x, y);
        for (int c = 0; c < 4; ++c) p[c] = v[c];
    }
};

inline float Luma(float r, float g, float b) { return r * 0.299f + g * 0.587f + b * 0.114f; }

inline float Smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// GL-style bilinear sample at (u, v) in 0..1 texture coordinates, clamp-to-edge.
inline Px Sample(const Img& img, float u, float v) {
    const float x = u * float(img.w) - 0.5f;
    const float y = v * float(img.h) - 0.5f;
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const int x0 = int(fx0), y0 = int(fy0);
    const float fx = x - fx0, fy = y - fy0;
    Px out{};
    for (int c = 0; c < 4; ++c) {
        const float a = img.Clamped(x0, y0)[c] * (1 - fx) + img.Clamped(x0 + 1, y0)[c] * fx;
        const float b = img.Clamped(x0, y0 + 1)[c] * (1 - fx) + img.Clamped(x0 + 1, y0 + 1)[c] * fx;
        out[c] = a * (1 - fy) + b * fy;
    }
    return out;
}

// Uploads an image as a bilinear, clamp-to-edge texture. RGBA8 rounds to the
// nearest of 255 levels.
inline GLuint MakeTexture(const Img& img, GLenum internalFormat = GL_RGBA32F) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    if (internalFormat == GL_RGBA8) {
        std::vector<uint8_t> bytes(img.px.size());
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(std::lround(std::clamp(img.px[i], 0.0f, 1.0f) * 255.0f));
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img.w, img.h, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), img.w, img.h, 0, GL_RGBA, GL_FLOAT, img.px.data());
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

// Replaces the whole contents of a texture made by MakeTexture.
inline void UploadTexture(GLuint tex, const Img& img, GLenum internalFormat = GL_RGBA32F) {
    glBindTexture(GL_TEXTURE_2D, tex);
    if (internalFormat == GL_RGBA8) {
        std::vector<uint8_t> bytes(img.px.size());
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(std::lround(std::clamp(img.px[i], 0.0f, 1.0f) * 255.0f));
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, img.w, img.h, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, img.w, img.h, GL_RGBA, GL_FLOAT, img.px.data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Reads a render target back as floats through its framebuffer.
inline Img ReadTarget(const zyn::RenderTarget& t) {
    Img img(int(t.width), int(t.height));
    if (!t.Exists()) return img;
    GLint prevRead = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prevRead);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, img.w, img.h, GL_RGBA, GL_FLOAT, img.px.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(prevRead));
    return img;
}

// Largest absolute difference of one channel between two equal-sized images.
inline float MaxDiff(const Img& a, const Img& b, int ch) {
    float m = 0;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x) m = std::max(m, std::fabs(a.C(x, y, ch) - b.C(x, y, ch)));
    return m;
}

inline float MaxAbs(const Img& a, int ch) {
    float m = 0;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x) m = std::max(m, std::fabs(a.C(x, y, ch)));
    return m;
}

// The defaults of the framework's common parameters for a keyed figure.
inline std::map<std::string, float> DefaultParams() {
    return {{"Scope", 1.0f},        {"Mask_Source", 0.0f}, {"Luma_Key", 0.12f},    {"Edge_Smooth", 0.8f},
            {"Motion_Mode", 0.0f},  {"Motion", 1.0f},      {"Motion_Sens", 0.6f},  {"Motion_Decay", 0.92f},
            {"Inertia", 1.0f}};
}

// Gives back every GL object an AnalysisPasses holds, in the driver's order.
inline void ReleaseAll(zyn::AnalysisPasses& a) {
    a.ReleaseMaskProgramsAndTargets();
    a.ReleaseMotion();
    a.ReleasePhysicsProgram();
    a.ReleaseStabiliserSmoothingRevealPrograms();
    a.ReleaseInputSmoothRevealPairs();
    a.ClearActiveFlags();
    a.ReleasePhysicsTargetsAndLowpass();
    a.ClearFailureFlagsAndFieldSize();
}

// Small deterministic generator for test pictures.
struct Lcg {
    uint32_t state = 12345u;
    float Next() {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24);
    }
};

// Drives AnalysisPasses directly in a fresh GL context. The fields are made
// for a 480 x 64 viewport, so they are 480 x 64 texels.
class PassesTest : public ::testing::Test {
protected:
    static constexpr int kFieldH = 64;

    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << gl.error();
        ASSERT_TRUE(quad.Initialise());
        params = DefaultParams();
    }
    void TearDown() override {
        if (!gl.ok()) return;
        ReleaseAll(passes);
        quad.Release();
        for (GLuint t : textures) glDeleteTextures(1, &t);
    }

    // Compiles the programs and makes the field textures (of `passes`, or of
    // another set of passes a test compares with).
    void Start(bool motion = true, bool reveal = true, bool inertia = true) { StartPasses(passes, motion, reveal, inertia); }
    void StartPasses(zyn::AnalysisPasses& p, bool motion = true, bool reveal = true, bool inertia = true) {
        zyn::AnalysisPasses::Features f;
        f.motionPasses = motion;
        f.motionReveal = reveal;
        f.genericInertia = inertia;
        p.SetFeatures(f);
        ASSERT_TRUE(p.CompilePrograms(zyn::FXBase::PlainVertexShader()));
        ASSERT_TRUE(p.EnsureFieldTextures(480, kFieldH));
    }

    GLuint Texture(const Img& img, GLenum format = GL_RGBA32F) {
        textures.push_back(MakeTexture(img, format));
        return textures.back();
    }

    zyn::AnalysisFrame Frame(GLuint input, int allocW, int allocH, float maxU = 1.0f, float maxV = 1.0f) {
        zyn::AnalysisFrame f;
        f.inputTexture = input;
        f.inputAllocW = allocW;
        f.inputAllocH = allocH;
        f.maxUV[0] = maxU;
        f.maxUV[1] = maxV;
        f.renderScale = 1.0f;
        f.renderW = 480;
        f.renderH = kFieldH;
        f.hostTime = hostTime;
        f.param = [this](const char* name, float fallback) {
            auto it = params.find(name);
            return it == params.end() ? fallback : it->second;
        };
        return f;
    }

    // One whole analysis frame, as the frame driver runs it.
    void RunFrame(const zyn::AnalysisFrame& f) {
        passes.RunStabiliser(f, quad);
        passes.RunFields(f, quad);
    }

    testsupport::GLTestContext gl;
    ffglex::FFGLScreenQuad quad;
    zyn::AnalysisPasses passes;
    std::map<std::string, float> params;
    double hostTime = 0.0;
    std::vector<GLuint> textures;
};

}  // namespace passesref
