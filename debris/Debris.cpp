/*
 * Simulates and draws a fixed pool of debris pieces on the GPU, with per-material constants taken
 * from a table. Piece state lives in two sets of textures: a frame reads the current set, writes
 * the other and then swaps them, and the snapshot atlas follows the same swap. EnsureResources has
 * to succeed before RunFrame, which advances the clock, simulates, captures the atlas, flips and
 * composes. Composing works out per-piece values, sorts pieces into screen tiles, draws the plain
 * effect and then redraws only the runs of tiles that hold pieces. All passes share one recorded
 * size for their aspect ratio.
 */
#include "debris/Debris.h"

#include "ffgl/EmbeddedGlsl.h"
#include "ffgl/Scoped.h"

#include <algorithm>
#include <cmath>

namespace zyn {
namespace {

// clang-format off
const DebrisMaterial kMaterials[kDebrisMaterialCount] = {
    //  g     tau   inh  pop   spin flA   flW  str   exp  twk  add  life size min size max spawn drip q  turb shape sizeBy rest  fric collide
    {0.03f, 0.3f,  2.0f, 0.13f, 3.5f, 0.0f,  0.0f, 0.0f,  0.0f, 0.0f, 0.0f, 1.8f, 0.012f, 0.034f, 1.0f, 0.0f, 0.0f, 0.0f,  0, 0.3f,  0.25f, 0.4f,  1.0f},  // Fragment
    {4.9f,  2.5f,  1.2f, 0.35f, 6.0f, 0.0f,  0.0f, 0.0f,  0.0f, 0.0f, 0.0f, 2.2f, 0.012f, 0.03f,  1.0f, 0.0f, 0.0f, 0.0f,  1, 1.0f,  0.45f, 0.3f,  1.0f},  // Solid
    {4.9f,  0.09f, 1.4f, 0.2f,  1.5f, 0.28f, 5.0f, 0.0f,  0.0f, 0.0f, 0.0f, 3.0f, 0.016f, 0.032f, 1.0f, 0.0f, 0.0f, 0.0f,  2, 0.5f,  0.1f,  0.6f,  1.0f},  // Leaf Paper
    {4.9f,  1.5f,  1.3f, 0.45f, 0.0f, 0.0f,  0.0f, 0.12f, 0.0f, 0.0f, 0.0f, 1.4f, 0.004f, 0.012f, 2.2f, 1.0f, 0.0f, 0.0f,  3, -1.0f, 0.05f, 0.25f, 1.0f},  // Water
    {4.9f,  0.9f,  0.9f, 0.15f, 0.0f, 0.0f,  0.0f, 0.25f, 0.0f, 0.0f, 0.0f, 1.6f, 0.008f, 0.022f, 1.0f, 1.0f, 0.0f, 0.0f,  3, -0.5f, 0.0f,  0.9f,  1.0f},  // Viscous
    {-0.9f, 0.45f, 0.8f, 0.1f,  0.8f, 0.0f,  0.0f, 0.0f,  2.2f, 0.0f, 0.5f, 2.0f, 0.02f,  0.045f, 1.2f, 0.0f, 0.0f, 0.25f, 4, 1.0f,  0.0f,  0.05f, 1.0f},  // Gas Fire
    {0.0f,  0.35f, 0.7f, 0.08f, 0.0f, 0.0f,  0.0f, 0.0f,  0.0f, 1.0f, 1.0f, 1.0f, 0.006f, 0.016f, 1.6f, 0.0f, 0.0f, 0.05f, 5, 0.0f,  0.0f,  0.0f,  0.0f},  // Light
    {2.2f,  0.7f,  1.6f, 0.3f,  0.0f, 0.0f,  0.0f, 0.35f, 0.0f, 0.3f, 1.0f, 0.9f, 0.004f, 0.01f,  2.0f, 0.0f, 0.0f, 0.0f,  6, -0.3f, 0.5f,  0.2f,  1.0f},  // Sparks
    {4.9f,  0.22f, 1.1f, 0.15f, 0.0f, 0.0f,  0.0f, 0.05f, 0.0f, 0.0f, 0.0f, 1.6f, 0.003f, 0.007f, 3.0f, 0.0f, 0.0f, 0.02f, 7, 0.0f,  0.2f,  0.5f,  1.0f},  // Sand Dust
    {3.0f,  0.6f,  1.0f, 0.12f, 0.0f, 0.0f,  0.0f, 0.0f,  0.0f, 0.0f, 0.0f, 1.2f, 0.008f, 0.02f,  1.2f, 0.0f, 1.0f, 0.0f,  8, 0.5f,  0.3f,  0.3f,  1.0f},  // Digital
};
// clang-format on

// Texture units of the simulation pass.
constexpr GLuint kSimFx = 0, kSimS0 = 1, kSimS1 = 2, kSimS2 = 3, kSimPhys = 4, kSimField = 5, kSimMotion = 6,
                 kSimS3 = 7;

}  // namespace

// The reference points into the constant table, so it stays valid for the whole run. Row -3 reads
// row 0 and row 12 reads row 9.
const DebrisMaterial& DebrisMaterialRow(int row) {
    return kMaterials[std::min(kDebrisMaterialCount - 1, std::max(0, row))];
}

int DebrisMaterialIndex(float materialParam, int defaultMaterial) {
    const long n = std::lround(materialParam);
    // An option value of 5 gives row 3, and 1.5 rounds to 2 and gives row 0. The clamp below also
    // covers the effect's default, so a default of -1 becomes row 0.
    const long row = n <= 1 ? defaultMaterial : n - 2;
    return static_cast<int>(std::min<long>(kDebrisMaterialCount - 1, std::max<long>(0, row)));
}

DebrisSteps DebrisStepsFor(float elapsed) {
    DebrisSteps steps;
    // Not positive, or not a number: the default interval.
    if (!(elapsed > 0.0f)) return steps;
    // The cap is 4 x 1/15 s, about 0.267 s. An advance of 0.1 s is 1.5 steps long and becomes two
    // steps of 0.05 s; an advance of 1 s becomes four steps of 1/15 s.
    const float total = std::min(elapsed, kDebrisMaxStep * static_cast<float>(kDebrisMaxSteps));
    // A hair of slack, so a frame of exactly one step (or a float's rounding
    // above it) is not split in two.
    steps.count = std::max(1, static_cast<int>(std::ceil(total / kDebrisMaxStep - 1e-4f)));
    // Dividing the capped total by the count makes the steps equal and lets them add up to that
    // total, rather than leaving a short last step.
    steps.dt = total / static_cast<float>(steps.count);
    return steps;
}

// One missing program makes the whole set count as not ready, and EnsureResources then compiles
// all of them again, not just the missing one.
bool DebrisSystem::ProgramsReady() const {
    for (const ffglex::FFGLShader& r : render_)
        if (!r.IsReady()) return false;
    return sim_.IsReady() && atlas_.IsReady() && bin_.IsReady() && place_.IsReady() && runs_.IsReady() &&
           bare_.IsReady();
}

float DebrisSystem::Aspect() const {
    // Guards the division while no size is recorded, which is also the case after
    // ReleaseAtlasProgramAndTextures has set the size back to 0.
    if (sizeH_ <= 0) return 1.7778f;
    return static_cast<float>(sizeW_) / static_cast<float>(sizeH_);
}

bool DebrisSystem::CompilePrograms() {
    const std::string vertex(EmbeddedGlsl("glres/PlainVertex.glsl"));
    const std::string simText =
        simSourceOverride_.empty() ? std::string(EmbeddedGlsl("debris/Sim.glsl")) : simSourceOverride_;
    // The binning and render passes place the pieces with the same code.
    const std::string pieces(EmbeddedGlsl("debris/Pieces.glsl"));
    // The shared piece code goes first because GLSL needs functions declared before the text that
    // uses them.
    const std::string binText = pieces + std::string(EmbeddedGlsl("debris/Bin.glsl"));
    const std::string atlasText(EmbeddedGlsl("debris/Atlas.glsl"));
    const std::string placeText = pieces + std::string(EmbeddedGlsl("debris/Place.glsl"));
    // The chain stops at the first failure, and the loop below then compiles nothing, since it
    // tests ok before each shape.
    bool ok = sim_.Compile(vertex, simText) && atlas_.Compile(vertex, atlasText) && bin_.Compile(vertex, binText) &&
              place_.Compile(vertex, placeText) && runs_.Compile() &&
              bare_.Compile(vertex, std::string(EmbeddedGlsl("debris/Bare.glsl")));
    // The render pass is drawn as one quad per run of tiles with pieces.
    for (int shape = 0; ok && shape < kDebrisShapeCount; ++shape) {
        // The define takes effect only for the text after it, so Render.glsl sees the shape code
        // and the shared piece code does not. The line break ends the directive; without it the
        // first line of Render.glsl would become part of the macro.
        const std::string renderText = pieces + "#define DEBRIS_SHAPE " + std::to_string(shape) + "\n" +
                                       std::string(EmbeddedGlsl("debris/Render.glsl"));
        ok = render_[shape].Compile(SpanVertexShader(), renderText);
    }
    if (ok) return true;
    // A failure frees every program, those that did compile included, so no partly built set is
    // left. The flag then keeps EnsureResources from compiling again on each frame.
    sim_.FreeGLResources();
    ReleaseRenderProgram();
    atlas_.FreeGLResources();
    compileFailed_ = true;
    return false;
}

// Makes both sets or nothing. EnsureResources looks only at the first state texture to tell
// whether all ten exist, so a partial set must not survive a failure.
bool DebrisSystem::CreateTextures() {
    bool ok = true;
    for (int set = 0; set < 2 && ok; ++set) {
        for (int k = 0; k < 4 && ok; ++k) ok = CreateTarget(state_[set][k], kDebrisPieces, 1, GL_RGBA32F);
        if (ok) ok = CreateTarget(atlasTex_[set], kAtlasW, kAtlasH, GL_RGBA8);
    }
    if (!ok) {
        ReleaseTextures();
        return false;
    }
    ffglex::ScopedViewport viewport;
    // A new texture's contents are undefined, and the first simulation reads the current set
    // before anything has been drawn into it. Both sets are cleared because releasing the textures
    // does not reset which one is current.
    for (int set = 0; set < 2; ++set) {
        for (int k = 0; k < 4; ++k) ClearTarget(state_[set][k], kDebrisPieces, 1);
        ClearTarget(atlasTex_[set], kAtlasW, kAtlasH);
    }
    return true;
}

// Also drops the tile, runs and place textures, which CreateTextures does not make; the composing
// passes make them again when they next need them.
void DebrisSystem::ReleaseTextures() {
    for (int set = 0; set < 2; ++set) {
        for (int k = 0; k < 4; ++k) ReleaseTarget(state_[set][k]);
        ReleaseTarget(atlasTex_[set]);
    }
    ReleaseTarget(binTex_);
    runs_.ReleaseTexture();
    ReleaseTarget(placeTex_);
}

bool DebrisSystem::EnsureResources(int rw, int rh, PoolSlot& effectSlot) {
    if (rw <= 0 || rh <= 0) return false;
    if (!ProgramsReady()) {
        if (compileFailed_) return false;
        if (!CompilePrograms()) return false;
    }
    // The shared target is acquired on each call, before the early return below, even when the
    // size has not changed.
    if (!AcquireShared(effectSlot, rw, rh)) return false;
    if (rw == sizeW_ && rh == sizeH_ && state_[0][0].Exists()) return true;
    // The state and atlas textures have fixed sizes, so a new effect size does not rebuild them
    // and the living pieces carry on. Only the recorded size changes, and with it the aspect
    // ratio.
    if (!state_[0][0].Exists() && !CreateTextures()) return false;
    sizeW_ = rw;
    sizeH_ = rh;
    return true;
}

// Draws the four state textures of the next set from the current one. Each stage has only current
// textures bound as input, so no stage sees another's result, and no texture is read while it is
// being drawn into.
void DebrisSystem::Simulate(const RenderTarget& effectOutput, const DebrisFrame& frame,
                            const ffglex::FFGLScreenQuad& quad) {
    const DebrisMaterial& m = DebrisMaterialRow(frame.materialRow);
    const int cur = current_ & 1;
    const int next = cur ^ 1;
    const bool useMotion = frame.motionTex != 0;
    // The frame's seed steps by 0.61803 through [1, 17): the simulation's
    // 32-bit float hashes multiply it by up to about a thousand, and larger
    // seeds leave them only a few distinct values per piece, so births,
    // birth points and turbulence would repeat after the first minute.
    const double seedStep = std::fmod(static_cast<double>(frameCounter_ % 9973u) * 0.61803, 16.0);
    // Frame 1 gives 1.61803. Frame 26 gives 16.06878, which wraps to 0.06878 and so to a seed of
    // 1.06878.
    const float seed = static_cast<float>(seedStep) + 1.0f;
    const DebrisSteps steps = DebrisStepsFor(frame.dt);

    ffglex::ScopedViewport viewport;
    ffglex::ScopedShaderBinding program(sim_.GetGLID());
    using Bound = ffglex::Scoped2DTextureBinding;
    Bound fx(effectOutput.texture, kSimFx);
    Bound s0(state_[cur][0].texture, kSimS0);
    Bound s1(state_[cur][1].texture, kSimS1);
    Bound s2(state_[cur][2].texture, kSimS2);
    Bound phys(frame.physTex, kSimPhys);
    Bound field(frame.fieldTex, kSimField);
    // Without a motion history the mask field fills the unit, so the sampler still has a texture
    // bound, and useMotion tells the shader which case it is.
    Bound motion(useMotion ? frame.motionTex : frame.fieldTex, kSimMotion);
    Bound s3(state_[cur][3].texture, kSimS3);

    sim_.Set("fxTex", static_cast<int>(kSimFx));
    sim_.Set("s0Tex", static_cast<int>(kSimS0));
    sim_.Set("s1Tex", static_cast<int>(kSimS1));
    sim_.Set("s2Tex", static_cast<int>(kSimS2));
    sim_.Set("physTex", static_cast<int>(kSimPhys));
    sim_.Set("fieldTex", static_cast<int>(kSimField));
    sim_.Set("motionTex", static_cast<int>(kSimMotion));
    sim_.Set("s3Tex", static_cast<int>(kSimS3));
    sim_.Set("useMotion", useMotion ? 1.0f : 0.0f);
    sim_.Set("dt", steps.dt);
    // The step count goes to the shader as a uniform, so a slow frame still costs four draws here,
    // not four per step.
    sim_.Set("steps", steps.count);
    sim_.Set("amount", frame.amount);
    sim_.Set("inertia", frame.inertia);
    sim_.Set("seed", seed);
    sim_.Set("aspect", Aspect());
    sim_.Set("mG", m.g);
    sim_.Set("mTau", m.tau);
    sim_.Set("mInherit", m.inherit);
    sim_.Set("mPop", m.pop);
    sim_.Set("mSpin", m.spin);
    sim_.Set("mLife", m.life);
    sim_.Set("mSizeMin", m.sizeMin);
    sim_.Set("mSizeMax", m.sizeMax);
    sim_.Set("mSpawn", m.spawn);
    sim_.Set("mDrip", m.drip);
    sim_.Set("mTurb", m.turb);
    sim_.Set("mSizeBy", m.sizeBy);
    sim_.Set("mRest", m.rest);
    sim_.Set("mFric", m.fric);
    // The table can switch collisions off whatever the control says: Light has 0, so its product
    // is 0, while the other rows pass the control through unchanged.
    sim_.Set("mCollide", frame.collide * m.collide);
    sim_.Set("mFloor", frame.ground);

    for (int stage = 0; stage < 4; ++stage) {
        sim_.Set("stage", static_cast<float>(stage));
        DrawInto(state_[next][stage], quad);
    }
}

// Has to run after Simulate and before Flip: it reads the piece state just written to the next set
// together with the current atlas, and draws the next atlas.
void DebrisSystem::CaptureAtlas(const RenderTarget& effectOutput, const ffglex::FFGLScreenQuad& quad) {
    const int cur = current_ & 1;
    const int next = cur ^ 1;
    ffglex::ScopedViewport viewport;
    ffglex::ScopedShaderBinding program(atlas_.GetGLID());
    using Bound = ffglex::Scoped2DTextureBinding;
    Bound fx(effectOutput.texture, 0);
    Bound prev(atlasTex_[cur].texture, 1);
    Bound s0(state_[next][0].texture, 2);
    Bound s2(state_[next][2].texture, 3);
    atlas_.Set("fxTex", 0);
    atlas_.Set("prevAtlas", 1);
    atlas_.Set("s0Tex", 2);
    atlas_.Set("s2Tex", 3);
    atlas_.Set("aspect", Aspect());
    DrawInto(atlasTex_[next], quad);
}

namespace {

// The four state textures of one set on units 2 ... 5, where the piece
// passes read them as s0Tex ... s3Tex; unbound when the scope ends.
struct BoundPieceState {
    using Bound = ffglex::Scoped2DTextureBinding;
    // Units 0 and 1 stay free for the effect and the atlas. The numbers here must match those in
    // SetPieceUniforms, and the object must live until the draw is done.
    explicit BoundPieceState(const RenderTarget (&set)[4])
        : s0(set[0].texture, 2), s1(set[1].texture, 3), s2(set[2].texture, 4), s3(set[3].texture, 5) {}
    Bound s0, s1, s2, s3;
};

}  // namespace

// Callers put the program in use first and hold a BoundPieceState for the samplers set here. A
// single function for the three passes keeps them agreed on where and how large a piece is.
void DebrisSystem::SetPieceUniforms(ffglex::FFGLShader& program, const DebrisMaterial& m, const DebrisFrame& frame) {
    program.Set("s0Tex", 2);
    program.Set("s1Tex", 3);
    program.Set("s2Tex", 4);
    program.Set("s3Tex", 5);
    program.Set("aspect", Aspect());
    // One frame of shutter: the time simulated this frame.
    program.Set("lastDt", DebrisStepsFor(frame.dt).Total());
    program.Set("mStretch", m.stretch);
    program.Set("mExpand", m.expand);
    program.Set("mFlutA", m.flutA);
}

void DebrisSystem::PlacePieces(const DebrisFrame& frame, const ffglex::FFGLScreenQuad& quad) {
    // The size is constant, so this texture is made once and never resized.
    if (!placeTex_.Exists() && !CreateTarget(placeTex_, kDebrisPieces, kPlaceRows, GL_RGBA32F)) return;
    const DebrisMaterial& m = DebrisMaterialRow(frame.materialRow);
    const int cur = current_ & 1;
    ffglex::ScopedViewport viewport;
    ffglex::ScopedShaderBinding program(place_.GetGLID());
    ffglex::Scoped2DTextureBinding atlas(atlasTex_[cur].texture, 1);
    BoundPieceState state(state_[cur]);
    place_.Set("atlasTex", 1);
    SetPieceUniforms(place_, m, frame);
    place_.Set("mLife", m.life);
    place_.Set("mFlutW", m.flutW);
    DrawInto(placeTex_, quad);
}

void DebrisSystem::BinPieces(const DebrisFrame& frame, const ffglex::FFGLScreenQuad& quad) {
    const int vw = frame.hostViewport[2], vh = frame.hostViewport[3];
    if (vw <= 0 || vh <= 0) return;
    // Rounds up so that a partly covered tile at the edge still counts: 1920 x 1080 gives 120 x 68
    // tiles, the last row only half filled.
    const unsigned tw = static_cast<unsigned>((vw + kDebrisTilePx - 1) / kDebrisTilePx);
    const unsigned th = static_cast<unsigned>((vh + kDebrisTilePx - 1) / kDebrisTilePx);
    // The tile grid must match the viewport exactly, so a change of size replaces the texture.
    if (binTex_.Exists() && (binTex_.width != tw || binTex_.height != th)) ReleaseTarget(binTex_);
    if (!binTex_.Exists() && !CreateTarget(binTex_, tw, th, GL_RGBA32UI)) return;

    const DebrisMaterial& m = DebrisMaterialRow(frame.materialRow);
    const int cur = current_ & 1;
    ffglex::ScopedShaderBinding program(bin_.GetGLID());
    BoundPieceState state(state_[cur]);
    SetPieceUniforms(bin_, m, frame);
    bin_.Set("viewSize", static_cast<float>(vw), static_cast<float>(vh));
    bin_.Set("tilePx", static_cast<float>(kDebrisTilePx));
    DrawInto(binTex_, quad);
}

// Reads the current set, so within a frame it must follow Flip to show the newest pieces. The
// place and tile passes come first because the final draw samples both results.
void DebrisSystem::RenderComposite(const RenderTarget& effectOutput, const DebrisFrame& frame,
                                   const ffglex::FFGLScreenQuad& quad) {
    PlacePieces(frame, quad);
    BinPieces(frame, quad);
    runs_.Find(binTex_, quad);
    // Set only after the passes above, which draw into targets of other sizes; BinPieces does not
    // open a viewport scope of its own.
    glViewport(frame.hostViewport[0], frame.hostViewport[1], frame.hostViewport[2], frame.hostViewport[3]);
    using Bound = ffglex::Scoped2DTextureBinding;
    Bound fx(effectOutput.texture, 0);
    {
        // The inner scope ends the plain pass's program before the piece program is bound, while
        // the effect stays on unit 0 for both.
        ffglex::ScopedShaderBinding program(bare_.GetGLID());
        bare_.Set("fxTex", 0);
        quad.Draw();
    }
    // Without runs (the tile or runs texture could not be made) the effect
    // reaches the host without pieces. Should the place texture be missing,
    // texture 0 reads as pieces without life, to the same end.
    if (runs_.Instances() == 0) return;
    const DebrisMaterial& m = DebrisMaterialRow(frame.materialRow);
    const int cur = current_ & 1;
    // Any code but 0 ... 7 draws digital blocks, the last program.
    ffglex::FFGLShader& render = render_[m.shape >= 0 && m.shape < kDebrisShapeCount ? m.shape : kDebrisShapeCount - 1];
    ffglex::ScopedShaderBinding program(render.GetGLID());
    Bound atlas(atlasTex_[cur].texture, 1);
    BoundPieceState state(state_[cur]);
    Bound bins(binTex_.texture, 6);
    Bound placed(placeTex_.texture, 7);
    Bound runs(runs_.Runs().texture, 8);
    render.Set("placeTex", 7);
    render.Set("fxTex", 0);
    render.Set("atlasTex", 1);
    render.Set("binTex", 6);
    TileRuns::SetSpanUniforms(render, 8, frame.hostViewport[2], frame.hostViewport[3], kDebrisTilePx);
    SetPieceUniforms(render, m, frame);
    // The tiles are counted from the viewport's corner, which need not be at 0, 0 of the
    // framebuffer, so the shader is given the offset.
    render.Set("binOrigin", static_cast<float>(frame.hostViewport[0]), static_cast<float>(frame.hostViewport[1]));
    render.Set("ptime", static_cast<float>(ptime_));
    render.Set("mLife", m.life);
    render.Set("mTwinkle", m.twinkle);
    render.Set("mAdditive", m.additive);
    render.Set("mQuant", m.quant);
    render.Set("mShape", m.shape);
    quad.DrawInstances(runs_.Instances());
}

void DebrisSystem::RunFrame(const RenderTarget& effectOutput, const DebrisFrame& frame,
                            const ffglex::FFGLScreenQuad& quad) {
    // The clock advances by the capped time that is really simulated, so a stall of 10 s adds
    // about 0.267 s and the clock stays in step with the pieces.
    ptime_ = std::fmod(ptime_ + static_cast<double>(DebrisStepsFor(frame.dt).Total()), 4096.0);
    ++frameCounter_;
    Simulate(effectOutput, frame, quad);
    CaptureAtlas(effectOutput, quad);
    Flip();
    RenderComposite(effectOutput, frame, quad);
}

// Zeroing the size makes the next EnsureResources record it anew. The clock, the frame counter and
// the current set index keep their values.
void DebrisSystem::ReleaseAtlasProgramAndTextures() {
    atlas_.FreeGLResources();
    ReleaseTextures();
    sizeW_ = sizeH_ = 0;
}

}  // namespace zyn
