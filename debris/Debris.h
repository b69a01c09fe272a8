// The debris particle system: 96 pieces simulated on float textures, a
// snapshot atlas of the effect around each birth point, and the render pass
// that composes effect and pieces into the host framebuffer.
#pragma once

#include "ffgl/ScreenQuad.h"
#include "ffgl/Shader.h"
#include "glres/RenderTarget.h"
#include "glres/TileRuns.h"

#include <GL/glew.h>

#include <string>

namespace zyn {

constexpr int kDebrisPieces = 96;
// Rows of per-piece values the place pass writes for the render pass.
constexpr int kPlaceRows = 7;
constexpr int kAtlasW = 384;
constexpr int kAtlasH = 256;
// Side in host pixels of the screen tiles the pieces are sorted into before
// the render pass, so each pixel looks only at the pieces near it.
constexpr int kDebrisTilePx = 16;
// Shape codes the render pass knows (0 ... 8); it is built once per code.
constexpr int kDebrisShapeCount = 9;

// One material row: how heavy the pieces are, how they leave the body, bounce,
// live and look. Fields in table order.
struct DebrisMaterial {
    float g, tau, inherit, pop, spin, flutA, flutW, stretch, expand, twinkle, additive, life, sizeMin, sizeMax, spawn,
        drip, quant, turb;
    int shape;
    float sizeBy, rest, fric, collide;
};

constexpr int kDebrisMaterialCount = 10;
// Row 0 ... 9: Fragment, Solid, Leaf Paper, Water, Viscous, Gas Fire, Light,
// Sparks, Sand Dust, Digital. Out-of-range rows are clamped.
const DebrisMaterial& DebrisMaterialRow(int row);
// The row for a "Material" option value: rounded half away from zero; "None"
// and "Auto" (1 or less) give the effect's default; otherwise value - 2;
// clamped to 0 ... 9.
int DebrisMaterialIndex(float materialParam, int defaultMaterial);

// How one frame's host-time advance is simulated: in equal steps of at most
// kDebrisMaxStep, at most kDebrisMaxSteps of them, so the pieces move in real
// time down to 3.75 frames per second, while a stalled or paused host advances
// them by no more than kDebrisMaxSteps x kDebrisMaxStep in one frame. A frame
// shorter than a step is one step of its own length; an advance that is not
// positive counts as 1/60 s.
constexpr float kDebrisMaxStep = 1.0f / 15.0f;
constexpr int kDebrisMaxSteps = 4;
struct DebrisSteps {
    int count = 1;
    float dt = 1.0f / 60.0f;  // one step
    float Total() const { return static_cast<float>(count) * dt; }
};
DebrisSteps DebrisStepsFor(float elapsed);

// Everything one debris frame reads from the framework.
struct DebrisFrame {
    GLuint physTex = 0;    // body physics field, current buffer
    GLuint fieldTex = 0;   // stabilised mask field
    GLuint motionTex = 0;  // motion history, or 0 when the effect has none
    // The host time's advance since the previous frame (seconds), unclamped:
    // the simulation splits it into steps and caps it (DebrisStepsFor).
    float dt = 1.0f / 60.0f;
    float amount = 0.0f;     // "Debris"
    float inertia = 1.0f;    // "Inertia"
    float collide = 1.0f;    // "Collide"
    float ground = 1.0f;     // "Ground"
    int materialRow = 0;
    GLint hostViewport[4] = {0, 0, 0, 0};
};

class DebrisSystem {
public:
    // Makes sure the programs, the effect-output target (in `effectSlot`, at
    // rw x rh) and the ten state and atlas textures exist. A compile failure
    // is remembered until ReleaseAll / ClearCompileFailure.
    bool EnsureResources(int rw, int rh, PoolSlot& effectSlot);

    // The four simulation stages into the next set.
    void Simulate(const RenderTarget& effectOutput, const DebrisFrame& frame, const ffglex::FFGLScreenQuad& quad);
    // Captures newly born pieces' tiles into the next atlas.
    void CaptureAtlas(const RenderTarget& effectOutput, const ffglex::FFGLScreenQuad& quad);
    // The next set becomes current.
    void Flip() { current_ ^= 1; }
    // Sorts the current pieces into the screen tiles of the host viewport.
    void BinPieces(const DebrisFrame& frame, const ffglex::FFGLScreenQuad& quad);
    // Composes effect and pieces into whatever framebuffer is bound, with the
    // host viewport of the frame (the pieces binned first). The bare pass
    // draws the whole viewport, the render pass then only the runs.
    void RenderComposite(const RenderTarget& effectOutput, const DebrisFrame& frame, const ffglex::FFGLScreenQuad& quad);
    // The whole debris frame in order: clock, simulation, atlas, flip, render.
    void RunFrame(const RenderTarget& effectOutput, const DebrisFrame& frame, const ffglex::FFGLScreenQuad& quad);

    // Releases in the order the framework's clean-up gives.
    void ReleaseSimulationProgram() { sim_.FreeGLResources(); }
    void ReleaseRenderProgram() {
        for (ffglex::FFGLShader& r : render_) r.FreeGLResources();
        bin_.FreeGLResources();
        place_.FreeGLResources();
        runs_.ReleaseProgram();
        bare_.FreeGLResources();
    }
    void ReleaseAtlasProgramAndTextures();
    void ClearCompileFailure() { compileFailed_ = false; }

    // For tests: replaces the simulation text before its first compile.
    void OverrideSimulationSource(const std::string& text) { simSourceOverride_ = text; }

    // State, readable by tests.
    bool ProgramsReady() const;
    const RenderTarget& Bins() const { return binTex_; }
    bool CompileFailed() const { return compileFailed_; }
    int CurrentSet() const { return current_; }
    const RenderTarget& State(int set, int k) const { return state_[set & 1][k & 3]; }
    const RenderTarget& Atlas(int set) const { return atlasTex_[set & 1]; }
    int RecordedW() const { return sizeW_; }
    int RecordedH() const { return sizeH_; }
    float Clock() const { return static_cast<float>(ptime_); }
    unsigned FrameCounter() const { return frameCounter_; }
    // Sets the frame counter and the debris clock, as a show that has run for
    // a long time would have them (long-run tests).
    void StartCountersAt(unsigned frameCounter, float clock) {
        frameCounter_ = frameCounter;
        ptime_ = clock;
    }
    // Effect-output width / height, 1.7778 before any size is recorded.
    float Aspect() const;

private:
    bool CompilePrograms();
    bool CreateTextures();
    void ReleaseTextures();

    // Works out once per frame what the render pass needs of each piece at
    // every pixel it covers.
    void PlacePieces(const DebrisFrame& frame, const ffglex::FFGLScreenQuad& quad);
    // Uniforms the place, binning and render passes share.
    void SetPieceUniforms(ffglex::FFGLShader& program, const DebrisMaterial& m, const DebrisFrame& frame);

    ffglex::FFGLShader sim_, atlas_, bin_, place_;
    ffglex::FFGLShader bare_;  // the composite without pieces
    ffglex::FFGLShader render_[kDebrisShapeCount];  // by shape code
    std::string simSourceOverride_;
    bool compileFailed_ = false;
    RenderTarget state_[2][4];
    RenderTarget atlasTex_[2];
    RenderTarget binTex_;  // a texel per screen tile, made at the host viewport's size
    TileRuns runs_;         // the runs of tiles with pieces, per row of tiles
    RenderTarget placeTex_;  // per piece (x) the rows of what is the same at every pixel (y)
    int current_ = 0;
    // Seconds of simulated time modulo 4096, kept in double: summed in float,
    // each frame's step would be rounded to the clock's spacing near 4096 s.
    double ptime_ = 0.0;
    unsigned frameCounter_ = 0;
    int sizeW_ = 0, sizeH_ = 0;
};

}  // namespace zyn
