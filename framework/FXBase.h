// FXBase: the effect framework every effect derives from. An effect's
// constructor declares its own parameters and calls SetupEffect with its GLSL
// source; the framework adds the common parameters, assembles the shaders and
// runs the per-frame sequence of passes around the effect's main pass.
#pragma once

#include "debris/Debris.h"
#include "ffgl/QuickStart.h"
#include "framework/PerfLog.h"
#include "glres/RenderTarget.h"
#include "passes/AnalysisPasses.h"
#include "passes/EffectMemory.h"

#include <memory>
#include <string>
#include <vector>

namespace zyn {

enum class EffectKind { AlphaFigure = 0, LumaFigure = 1, WholePicture = 2 };

// Where the main pass draws this frame.
enum class OutputRoute { Host, ScaledTarget, EffectTarget };

// Render scale for a viewport: the "Render_Scale" option index k (1, 2, 3 give
// 1, 0.75, 0.5), anything else chooses from the pixel count.
float RenderScaleFor(float renderScaleParam, bool paramPresent, int width, int height);
// max(16, round(size * scale)), the product in single precision.
int RenderExtent(int size, float scale);

// What the main program of a frame is built without: each bit names a look
// that this frame's values switch off, compiled out instead of skipped at run
// time (software rasterisers run every branch of an if, taken or not).
enum MainVariant : unsigned {
    kVariantNoLooks = 1u << 0,       // 3D relief and motion reveal unused
    kVariantNoVolume = 1u << 1,      // "Volume_3D" exactly 0
    kVariantNoInertia = 1u << 2,     // "Inertia" exactly 0 (generic inertia)
    kVariantInertiaTaps = 1u << 3,   // generic inertia from the nine taps
    kVariantInertiaField = 1u << 4,  // generic inertia from the low-passed field
    // From here on one bit per constant value (FXBase::ConstantWhen): the
    // parameter holds exactly that value and is built in as it.
    kVariantFirstConstant = 1u << 5,
};

// Render sizes above this many pixels read generic inertia from the
// low-passed field instead of nine taps per pixel (1920 x 1080 is above it).
constexpr double kInertiaFieldPixels = 2000000.0;

// Whether a texture name GL knows was made for the 2D target, the only one
// the passes sample the input with: a name of another target (a 3D texture,
// an array) cannot be bound there, and drawing with it would leave
// GL_INVALID_OPERATION in the host's context. Asks GL directly where the
// context can answer (GL 4.5, ARB_direct_state_access), else tries a scoped
// bind; `directQuery` false forces the second way.
bool IsTexture2D(GLuint name, bool directQuery);

// The phase of a clock term: clock x rate, reduced to [0, period) in double
// precision (0 when not finite). A shader fed this instead of a wrapped
// float clock runs on without a seam for as long as the show lasts.
double ClockPhase(double clockSeconds, double rate, double period);

// Where the relief's lumpy rim has drifted to in its noise plane at a clock
// reading (the fxRimDrift uniform): a point going round a circle of the
// plane once in 4096 s at 0.1 noise units a second, starting at the origin
// heading along +y. A path without an end, so no clock wrap makes it jump.
struct RimDrift {
    float x, y;
};
RimDrift RimDriftAt(double clockSeconds);

// Whether a GL_RENDERER string names a software rasteriser. Those run both
// sides of every branch, so compiling switched-off looks out pays there; a
// GPU skips a branch all its pixels agree on, and a program built mid-show
// would only cost it dropped frames.
bool IsSoftwareRenderer(const char* renderer);

class FXBase : public ffglqs::Effect {
public:
    FXBase();
    ~FXBase() override;

    // Effect GL initialisation: compiles the framework's internal programs.
    ffgl::FFMixed Init() override;
    // The frame driver.
    ffgl::FFMixed Render(ffgl::ProcessOpenGLStruct* pGL) override;
    // Releases every GL object of the framework.
    void Clean() override;

    // Extension hooks, called by the frame driver at fixed points.
    virtual void OnBeforeMainDraw() {}
    virtual void OnAfterMainDraw() {}
    virtual void OnAnalysisDone() {}
    virtual void OnBrandUniforms(GLuint /*mainProgram*/) {}
    // The effect's own uniforms of the main program, set before every main
    // draw on the program in use (its clock phases, for instance).
    virtual void OnMainUniforms(ffglex::FFGLShader& /*mainProgram*/) {}
    virtual void OnBrandAfterDraw() {}

    // Current value of a parameter by exact name, or the fallback when absent.
    float ParamValue(const char* name, float fallback) const;

    // Feature switches written by the set-up.
    int DefaultDebrisMaterial() const { return defaultDebrisMaterial_; }
    bool MotionReveal() const { return motionReveal_; }
    bool MotionPasses() const { return motionPasses_; }
    bool GenericInertia() const { return genericInertia_; }
    bool BrandOverlay() const { return brandOverlay_; }
    bool Offers3D() const { return offers3D_; }
    const std::string& MainSource() const { return mainSource_; }
    const std::string& PreSource() const { return preSource_; }
    const std::string& StateSource() const { return stateSource_; }

    // Records of the frame driver, readable by tests.
    struct FrameInfo {
        float renderScale = 1.0f;
        int renderW = 0, renderH = 0;
        bool inertiaFromField = false;
        OutputRoute route = OutputRoute::Host;
        float beatClock = 0.0f;
        unsigned mainVariant = 0;  // the MainVariant bits of the program that drew
        // Drawn with a program without the relief and reveal.
        bool leanMain() const { return (mainVariant & kVariantNoLooks) != 0; }
    };
    const FrameInfo& LastFrame() const { return lastFrame_; }
    // Whether the main pass draws with programs built for the frame's values
    // (decided at GL set-up: on software rasterisers, or as FX_MAIN_VARIANTS
    // says when it is 0 or 1).
    bool MainVariantsEnabled() const { return variantsEnabled_; }
    // The MainVariant bit of a constant value (ConstantWhen), 0 when that
    // value was not named.
    unsigned ConstantBit(const char* name, float value) const;
    // How many variant programs this instance has compiled so far.
    uint64_t MainVariantCompiles() const { return variantCompiles_; }
    float BarCount() const { return barCount_; }
    int ScaledW() const { return scaledW_; }
    int ScaledH() const { return scaledH_; }
    bool CopyProgramFailed() const { return copyFailed_; }
    PoolSlot EffectOutputSlot() const { return effectSlot_; }
    PoolSlot ScaledOutputSlot() const { return scaledSlot_; }
    AnalysisPasses& Analysis() { return analysis_; }
    const AnalysisPasses& Analysis() const { return analysis_; }
    PerfLog& Perf() { return perf_; }
    EffectMemory& Memory() { return memory_; }
    const EffectMemory& Memory() const { return memory_; }
    DebrisSystem& Debris() { return debris_; }
    const DebrisSystem& Debris() const { return debris_; }

    static const std::string& PlainVertexShader();
    // The complete fragment text of the main program for a set of
    // MainVariant bits (0: the full program's text).
    std::string MainVariantText(unsigned variant) const;

protected:
    // Declares the common parameters, records the switches and assembles the
    // shaders. Called once at the end of the effect's constructor.
    void SetupEffect(const std::string& source, bool offers3D, int defaultMaterial, int effectKind);

    // The effect's optional memory, switched on during construction, before
    // SetupEffect: a state texture rewritten `passes` times per frame by the
    // effect's fxState, read as stateTex; `count` (at most 4) past input
    // frames captured every `interval` seconds (or every "Delay" seconds when
    // the effect has that parameter), read as echoTex0..3; and a pre-pass of
    // the effect's fxPre at reduced size, read as preTex. A fixed pre size
    // (both above 0) replaces the scaled size and stores 32-bit floats.
    void EnableState(float scale = 1.0f, int passes = 1);
    void EnableHistory(int count, float scale = 0.5f, float interval = 0.1f);
    void EnablePre(float scale = 0.5f, double pixelBudget = 1036800.0, int fixedW = 0, int fixedH = 0);

    void AddRangeParam(const char* name, float defaultValue, float min, float max);
    // A value at which a parameter switches a look of the effect off: a frame
    // in which the parameter holds exactly that value draws with a main
    // program built with it as a constant, where the look's code compiles
    // away (the effect's shader must then compute nothing of the look).
    // Registered before or after SetupEffect, in any order; at most
    // kMaxConstantValues in all, with the framework's own.
    void ConstantWhen(const char* name, float value);
    void AddOptionParam(const char* name, const std::vector<const char*>& options, int defaultIndex);

private:
    bool DebrisActive(int renderW, int renderH);
    OutputRoute ChooseRoute(float scale, int renderW, int renderH);
    // The program the main pass draws with this frame, in use, with this
    // frame's standard uniforms.
    ffglex::FFGLShader& MainProgramForFrame(bool inertiaFromField);
    unsigned MainVariantFor(bool inertiaFromField) const;
    void MainPass(OutputRoute route, GLuint inputPicture, const float maxUV[2], int renderW, int renderH,
                  bool inertiaFromField);
    void Blit(const GLint hostViewport[4]);

    // Switches.
    int defaultDebrisMaterial_ = 0;
    bool motionReveal_ = false;
    bool motionPasses_ = false;
    bool genericInertia_ = false;
    bool brandOverlay_ = false;
    bool offers3D_ = false;
    bool preEnabled_ = false;
    bool stateEnabled_ = false;
    std::string source_;
    std::string mainSource_, preSource_, stateSource_;

    // Driver records.
    float barCount_ = 0.0f;
    float lastBarPhase_ = 0.0f;
    int scaledW_ = 0, scaledH_ = 0;
    bool copyFailed_ = false;
    int maxTextureSide_ = 0;  // GL_MAX_TEXTURE_SIZE of the instance's context, read at Init
    ffglex::FFGLShader copyProgram_;
    // Main programs built for a frame's switched-off looks, on first need;
    // the few most recently used are kept. A variant that fails to build is
    // not tried again until Clean; the full program draws the same picture.
    struct VariantProgram {
        unsigned variant = 0;
        uint64_t lastUse = 0;
        ffglex::FFGLShader program;
    };
    // Each variant built is kept: the relief and reveal on or off,
    // "Volume_3D" at 0 or not, inertia off, from the taps or from the field,
    // and each constant value. An operator cycling through the looks then
    // pays each build once, not at every change (hundreds of milliseconds on
    // a software rasteriser).
    // The constant values (ConstantWhen) multiply the combinations far past
    // what an operator visits, so the bound is a number of programs: 64
    // kept, the one unused longest giving way after that.
    static constexpr size_t kMaxMainVariants = 64;
    static constexpr size_t kMaxConstantValues = 27;
    struct ConstantValue {
        std::string name;
        float value;
    };
    std::vector<ConstantValue> constantValues_;
    std::vector<std::unique_ptr<VariantProgram>> variants_;
    std::vector<unsigned> failedVariants_;
    uint64_t variantUses_ = 0;
    uint64_t variantCompiles_ = 0;
    bool variantsEnabled_ = false;
    PoolSlot effectSlot_ = nullptr;
    PoolSlot scaledSlot_ = nullptr;
    FrameInfo lastFrame_;

    AnalysisPasses analysis_;
    DebrisSystem debris_;
    EffectMemory memory_;
    PerfLog perf_;
};

}  // namespace zyn
