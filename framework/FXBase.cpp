#include "framework/FXBase.h"

#include "ffgl/EmbeddedGlsl.h"
#include "ffgl/ProgramRegistry.h"
#include "ffgl/Scoped.h"
#include "framework/ShaderAssembly.h"
#include "framework/StageCounts.h"
#include "glres/GLCaps.h"
#include "glres/TextureUnits.h"
#include "platform/Platform.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace zyn {
namespace {

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;
using ffgl::MixedFromUInt;

// Whether the context answers texture queries by name (GL 4.5,
// ARB_direct_state_access).
#if !defined(__EMSCRIPTEN__)
bool DirectTextureQueries() {
    return GLEW_ARB_direct_state_access && glGetTextureParameteriv && glGetTextureLevelParameteriv;
}
#endif

// The host's input texture is one GL knows, of the 2D target, with sizes the
// context can hold (an allocated size of 0 stands for the picture's size).
// `limit` is the context's largest texture side.
bool InputUsable(const ffgl::FFGLTextureStruct& input, int limit) {
    if (input.Handle == 0 || !glIsTexture(input.Handle)) return false;
    // A texture without a level-0 picture has nothing to take; asked first,
    // so that no query that could fail is made for it (a buffer texture
    // without a buffer fails the target query).
#if !defined(__EMSCRIPTEN__)
    if (DirectTextureQueries()) {
        GLint width = 0;
        glGetTextureLevelParameteriv(input.Handle, 0, GL_TEXTURE_WIDTH, &width);
        if (width <= 0) return false;
    }
#endif
    if (!IsTexture2D(input.Handle, true)) return false;
    if (!TextureSizeAllowed(input.Width, input.Height, limit)) return false;
    const uint32_t allocW = input.HardwareWidth ? input.HardwareWidth : input.Width;
    const uint32_t allocH = input.HardwareHeight ? input.HardwareHeight : input.Height;
    return TextureSizeAllowed(allocW, allocH, limit);
}

}  // namespace

bool IsTexture2D(GLuint name, bool directQuery) {
    // GL 4.5 and ARB_direct_state_access answer the target without binding.
    // The target query fails with an error for a buffer texture, and the
    // error queue cannot be emptied of that error alone: an error the host
    // left pending would go with it. A texture's level 0 can be asked about
    // whatever its target, so a buffer texture holding a buffer is known by
    // that and not asked its target. One without a buffer has no level-0
    // width either (frames refuse such inputs before asking, see
    // InputUsable); here its failed query's error is taken from the queue,
    // so none is left in the host's context.
#if defined(__EMSCRIPTEN__)
    // WebGL2 has no direct state access: the bind below answers.
    (void)directQuery;
#else
    if (directQuery && DirectTextureQueries()) {
        GLint buffer = 0;
        glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_BUFFER_DATA_STORE_BINDING, &buffer);
        if (buffer != 0) return false;
        GLint target = 0;
        glGetTextureParameteriv(name, GL_TEXTURE_TARGET, &target);
        if (target == 0) {
            while (glGetError() != GL_NO_ERROR) {
            }
        }
        return target == GL_TEXTURE_2D;
    }
#endif
    // Older contexts: a scoped bind to the 2D target, which GL refuses with
    // GL_INVALID_OPERATION for a name of another target. The error is taken
    // from the queue here, so none is left in the host's context.
    while (glGetError() != GL_NO_ERROR) {
    }
    bool refused = false;
    {
        ffglex::Scoped2DTextureBinding probe(name);
        refused = glGetError() == GL_INVALID_OPERATION;
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    return !refused;
}

double ClockPhase(double clockSeconds, double rate, double period) {
    const double x = clockSeconds * rate;
    if (!std::isfinite(x) || !(period > 0.0)) return 0.0;
    const double phase = x - period * std::floor(x / period);
    // Rounding can land a value just below 0 exactly on the period.
    return phase >= period ? 0.0 : phase;
}

RimDrift RimDriftAt(double clockSeconds) {
    constexpr double kPeriod = 4096.0;
    constexpr double kTwoPi = 6.283185307179586;
    const double angle = kTwoPi * ClockPhase(clockSeconds, 1.0, kPeriod) / kPeriod;
    const double radius = 0.1 * kPeriod / kTwoPi;
    return {static_cast<float>(radius * (1.0 - std::cos(angle))), static_cast<float>(radius * std::sin(angle))};
}

float RenderScaleFor(float renderScaleParam, bool paramPresent, int width, int height) {
    if (paramPresent) {
        const int k = static_cast<int>(std::round(renderScaleParam));
        if (k == 1) return 1.0f;
        if (k == 2) return 0.75f;
        if (k == 3) return 0.5f;
    }
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    if (pixels > 1.0) {
        const double a = std::sqrt(8294400.0 / pixels);
        if (a < 0.92) return static_cast<float>(a);
    }
    return 1.0f;
}

int RenderExtent(int size, float scale) {
    const float product = static_cast<float>(size) * scale;
    const int r = static_cast<int>(std::round(product));
    return std::max(16, r);
}

const std::string& FXBase::PlainVertexShader() {
    static const std::string text(EmbeddedGlsl("glres/PlainVertex.glsl"));
    return text;
}

FXBase::FXBase() {
    SetMinInputs(1);
    SetMaxInputs(1);
}

FXBase::~FXBase() = default;

void FXBase::AddRangeParam(const char* name, float defaultValue, float min, float max) {
    AddParam(ffglqs::ParamRange::Create(name, defaultValue, {min, max}));
}

void FXBase::ConstantWhen(const char* name, float value) {
    if (!std::isfinite(value) || constantValues_.size() >= kMaxConstantValues) return;
    for (const ConstantValue& c : constantValues_)
        if (c.name == name && c.value == value) return;
    constantValues_.push_back({name, value});
}

unsigned FXBase::ConstantBit(const char* name, float value) const {
    for (size_t i = 0; i < constantValues_.size(); ++i)
        if (constantValues_[i].name == name && constantValues_[i].value == value) return kVariantFirstConstant << i;
    return 0;
}

void FXBase::AddOptionParam(const char* name, const std::vector<const char*>& options, int defaultIndex) {
    std::vector<ffglqs::ParamOption::Option> list;
    for (const char* o : options) list.push_back({o, 0.0f});
    AddParam(ffglqs::ParamOption::Create(name, std::move(list), static_cast<std::size_t>(defaultIndex)));
}

void FXBase::SetupEffect(const std::string& source, bool offers3D, int defaultMaterial, int effectKind) {
    // 1. Default debris material.
    defaultDebrisMaterial_ = std::min(9, std::max(0, defaultMaterial));
    // 2. Private copy of the source.
    source_ = source;
    offers3D_ = offers3D;
    // 3. Motion parameters, unless the effect handles motion itself.
    if (!GetParam("Motion_Sens")) {
        motionReveal_ = true;
        AddOptionParam("Motion_Mode", {"No Motion", "Motion"}, 0);
        AddRangeParam("Motion", 1.0f, 0.0f, 1.0f);
        AddRangeParam("Motion_Sens", 0.6f, 0.0f, 1.0f);
        AddRangeParam("Motion_Decay", 0.92f, 0.0f, 0.99f);
        motionPasses_ = true;
    } else {
        motionReveal_ = false;
    }
    // 4. Generic inertia when the effect does not handle the body itself.
    genericInertia_ = source_.find("bodyVel") == std::string::npos && source_.find("inertia") == std::string::npos;
    // 5. The 3D option.
    if (offers3D) AddRangeParam("Studio_3D", 0.0f, 0.0f, 1.0f);
    // 6. The always-present common parameters.
    const EffectKind kind = (effectKind == 1 || effectKind == 2) ? static_cast<EffectKind>(effectKind)
                                                                  : EffectKind::AlphaFigure;
    AddRangeParam("Debris", 0.35f, 0.0f, 1.0f);
    AddRangeParam("Collide", 1.0f, 0.0f, 1.0f);
    AddRangeParam("Ground", 1.0f, 0.0f, 1.0f);
    AddOptionParam("Material",
                   {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light",
                    "Sparks", "Sand Dust", "Digital"},
                   0);
    AddRangeParam("Edge_Smooth", 0.8f, 0.0f, 1.0f);
    AddRangeParam("Inertia", 1.0f, 0.0f, 2.0f);
    AddOptionParam("Scope", {"Full Frame", "Person"}, kind == EffectKind::WholePicture ? 0 : 1);
    AddOptionParam("Mask_Source", {"Alpha (ZynAlpha)", "Luma Key"}, kind == EffectKind::LumaFigure ? 1 : 0);
    AddRangeParam("Luma_Key", 0.12f, 0.0f, 1.0f);
    AddOptionParam("Render_Scale", {"Auto", "Full", "75%", "50%"}, 0);
    // 7. Display names.
    SetParamDisplayNames();
    // The figure's choices, which the library's maskAt tests per pixel, are
    // built in as constants at each of their options.
    for (const char* option : {"Scope", "Mask_Source"}) {
        ConstantWhen(option, 0.0f);
        ConstantWhen(option, 1.0f);
    }
    // 8. Shader assembly.
    ShaderSwitches switches;
    switches.genericInertia = genericInertia_;
    switches.make3D = offers3D_;
    switches.motionReveal = motionReveal_;
    switches.brand = brandOverlay_;
    mainSource_ = AssembleMain(source_, switches);
    if (preEnabled_) preSource_ = AssemblePre(source_);
    if (stateEnabled_) stateSource_ = AssembleState(source_);
    SetFragmentShader(mainSource_);

    AnalysisPasses::Features features;
    features.motionPasses = motionPasses_;
    features.motionReveal = motionReveal_;
    features.genericInertia = genericInertia_;
    analysis_.SetFeatures(features);
}

float FXBase::ParamValue(const char* name, float fallback) const {
    auto p = GetParam(name);
    return p ? p->GetEffectValue() : fallback;
}

void FXBase::EnableState(float scale, int passes) {
    MemoryConfig c = memory_.Config();
    c.stateEnabled = true;
    c.stateScale = scale;
    c.statePasses = std::max(1, passes);
    memory_.Configure(c);
    stateEnabled_ = true;
    // Switched on after the set-up: the variant is assembled now.
    if (!mainSource_.empty()) stateSource_ = AssembleState(source_);
}

void FXBase::EnableHistory(int count, float scale, float interval) {
    MemoryConfig c = memory_.Config();
    c.echoCount = std::min(kMaxEchoes, std::max(0, count));
    c.echoScale = scale;
    c.echoInterval = interval;
    memory_.Configure(c);
}

void FXBase::EnablePre(float scale, double pixelBudget, int fixedW, int fixedH) {
    MemoryConfig c = memory_.Config();
    c.preEnabled = true;
    c.preScale = scale;
    c.prePixelBudget = pixelBudget;
    c.preFixedW = std::max(0, fixedW);
    c.preFixedH = std::max(0, fixedH);
    memory_.Configure(c);
    preEnabled_ = true;
    if (!mainSource_.empty()) preSource_ = AssemblePre(source_);
}

ffgl::FFMixed FXBase::Init() {
    // The fields and the debris live in float textures; an ES context
    // (WebGL2) may be unable to render into or filter them.
    if (!FloatTargetsAvailable()) {
        platform::LogLine(MissingFloatTargetsMessage());
        return MixedFromUInt(FF_FAIL);
    }
    // Analysis programs, with the effect's memory programs (state, pre-pass,
    // echo capture; each only when switched on) between the motion and the
    // physics program.
    auto memoryPrograms = [this] {
        const std::string state = stateEnabled_ ? CompleteFragment(stateSource_) : std::string();
        const std::string pre = preEnabled_ ? CompleteFragment(preSource_) : std::string();
        return memory_.CompilePrograms(EffectVertexShader(), PlainVertexShader(), state, pre);
    };
    if (!analysis_.CompilePrograms(PlainVertexShader(), memoryPrograms)) return MixedFromUInt(FF_FAIL);
    // The context's limit does not change; read it once, not every frame.
    maxTextureSide_ = MaxTextureSize();
    const char* variants = std::getenv("FX_MAIN_VARIANTS");
    if (variants && (std::strcmp(variants, "0") == 0 || std::strcmp(variants, "1") == 0))
        variantsEnabled_ = variants[0] == '1';
    else
        variantsEnabled_ = IsSoftwareRenderer(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    return MixedFromUInt(FF_SUCCESS);
}

bool FXBase::DebrisActive(int renderW, int renderH) {
    // Programs on first need (a failure keeps debris off until Clean), the
    // effect-output target at the render size and the piece textures.
    return debris_.EnsureResources(renderW, renderH, effectSlot_);
}

OutputRoute FXBase::ChooseRoute(float scale, int renderW, int renderH) {
    const int m = static_cast<int>(std::round(ParamValue("Material", 0.0f)));
    if (m != 0 && ParamValue("Debris", 0.0f) > 0.001f && DebrisActive(renderW, renderH))
        return OutputRoute::EffectTarget;
    if (scale < 0.999f) {
        if (!copyProgram_.IsReady() && !copyFailed_) {
            static const std::string copyFragment(EmbeddedGlsl("framework/Copy.glsl"));
            if (!copyProgram_.Compile(PlainVertexShader(), copyFragment)) copyFailed_ = true;
        }
        if (copyProgram_.IsReady() && AcquireShared(scaledSlot_, renderW, renderH)) {
            scaledW_ = renderW;
            scaledH_ = renderH;
            return OutputRoute::ScaledTarget;
        }
        scaledW_ = scaledH_ = 0;
    }
    return OutputRoute::Host;
}

ffgl::FFMixed FXBase::Render(ffgl::ProcessOpenGLStruct* pGL) {
    // 1. Input. What the host hands over is checked before GL sees it: a
    // texture GL does not know or a size the context cannot hold fails the
    // frame instead of leaving an error in the host's context.
    if (!pGL || pGL->numInputTextures < 1 || !pGL->inputTextures || !pGL->inputTextures[0])
        return MixedFromUInt(FF_FAIL);
    const ffgl::FFGLTextureStruct& input = *pGL->inputTextures[0];
    if (!InputUsable(input, maxTextureSide_ > 0 ? maxTextureSide_ : MaxTextureSize())) return MixedFromUInt(FF_FAIL);
    // A plugin viewport without area has nothing to draw: the frame is blank
    // and no pass runs (the effect's coordinates divide by that size).
    if (viewport_.width == 0 || viewport_.height == 0) return MixedFromUInt(FF_SUCCESS);

    // 2. Field textures at the plugin viewport's shape.
    const auto side = [](uint32_t v) { return static_cast<int>(std::min<uint32_t>(v, INT_MAX)); };
    if (!analysis_.EnsureFieldTextures(side(viewport_.width), side(viewport_.height)))
        return MixedFromUInt(FF_FAIL);

    // 4. Host viewport; performance frame start.
    GLint hostViewport[4];
    glGetIntegerv(GL_VIEWPORT, hostViewport);
    perf_.FrameStart();
    const bool timing = PassTimesEnabled();
    const bool counting = StageCountsEnabled();
    if (counting) StageCountFrameStart();
    // The start of each stage: its GPU timer, its instruction count.
    const auto stage = [&](int index) {
        if (counting) StageCountBoundary(index);
        if (timing) perf_.PassTimerBegin(index);
    };

    // 5. Render scale and size.
    auto renderScaleParam = GetParam("Render_Scale");
    const float s = RenderScaleFor(renderScaleParam ? renderScaleParam->GetEffectValue() : 0.0f,
                                   renderScaleParam != nullptr, hostViewport[2], hostViewport[3]);
    const int rw = RenderExtent(hostViewport[2], s);
    const int rh = RenderExtent(hostViewport[3], s);
    // With generic inertia, from full HD up (more than 2,000,000 render
    // pixels) the nine-tap low-pass of the spring displacement is made once
    // per frame at field resolution and the main pass reads it with one
    // sample: nine float samples per output pixel cost a software rasteriser
    // more than the whole effect look at that size. Below it every pixel takes
    // its own nine taps, which follow the field's fine structure exactly.
    const bool inertiaFromField =
        genericInertia_ && static_cast<double>(rw) * static_cast<double>(rh) > kInertiaFieldPixels;

    AnalysisFrame frame;
    frame.inputTexture = input.Handle;
    // An allocated size of 0 stands for the picture's own size.
    frame.inputAllocW = static_cast<int>(input.HardwareWidth ? input.HardwareWidth : input.Width);
    frame.inputAllocH = static_cast<int>(input.HardwareHeight ? input.HardwareHeight : input.Height);
    frame.maxUV[0] = input.HardwareWidth ? static_cast<float>(input.Width) / static_cast<float>(input.HardwareWidth)
                                         : 1.0f;
    frame.maxUV[1] = input.HardwareHeight
                         ? static_cast<float>(input.Height) / static_cast<float>(input.HardwareHeight)
                         : 1.0f;
    frame.renderScale = s;
    frame.renderW = rw;
    frame.renderH = rh;
    frame.inertiaFromField = inertiaFromField;
    frame.hostTime = hostTime_;
    frame.param = [this](const char* name, float fallback) { return ParamValue(name, fallback); };

    // 6. Input stabilisation and the reveal history.
    stage(0);
    analysis_.RunStabiliser(frame, GetQuad());
    // 7. Mask field, motion field and body physics.
    stage(1);
    analysis_.RunFields(frame, GetQuad());
    // 8. Back to the host viewport.
    glViewport(hostViewport[0], hostViewport[1], hostViewport[2], hostViewport[3]);
    OnAnalysisDone();
    // 9.-11. The effect's memory: echo capture, pre-pass and state passes,
    // each only when the effect switched it on; the stage timers run anyway.
    MemoryFrame memory;
    memory.hostW = hostViewport[2];
    memory.hostH = hostViewport[3];
    memory.renderW = rw;
    memory.renderH = rh;
    memory.now = hostTime_;
    memory.inputPicture = analysis_.InputPicture(input.Handle);
    memory.maxUV[0] = frame.maxUV[0];
    memory.maxUV[1] = frame.maxUV[1];
    memory.maskField = analysis_.MaskField();
    memory.fieldW = analysis_.FieldW();
    memory.fieldH = analysis_.FieldH();
    memory.motionField = motionPasses_ ? analysis_.MotionField() : 0;
    memory.physField = analysis_.PhysField();
    // The bar count as the previous main pass left it.
    memory.beatClock = barCount_ + barPhase_;
    auto delay = GetParam("Delay");
    memory.hasDelay = delay != nullptr;
    memory.delay = delay ? delay->GetValue() : 0.0f;
    memory.uploadStandard = [this](ffglex::FFGLShader& program) { UploadFrameUniforms(program); };
    stage(2);
    memory_.CaptureEchoes(memory, GetQuad());
    stage(3);
    memory_.RunPre(memory, GetQuad());
    stage(4);
    memory_.RunState(memory, GetQuad());

    // 12. Output route and the main pass.
    stage(5);
    const OutputRoute route = ChooseRoute(s, rw, rh);
    const GLuint inputPicture = analysis_.InputPicture(input.Handle);
    MainPass(route, inputPicture, frame.maxUV, rw, rh, inertiaFromField);

    // 13. Blit of a reduced render.
    stage(6);
    if (route == OutputRoute::ScaledTarget) Blit(hostViewport);
    // 14. Debris: simulation, atlas capture and the composite of effect and
    // pieces into the host framebuffer with the host viewport.
    stage(7);
    if (route == OutputRoute::EffectTarget) {
        DebrisFrame debris;
        debris.physTex = analysis_.PhysField();
        debris.fieldTex = analysis_.MaskField();
        debris.motionTex = motionPasses_ ? analysis_.MotionField() : 0;
        debris.dt = analysis_.FrameElapsed();
        debris.amount = ParamValue("Debris", 0.0f);
        debris.inertia = ParamValue("Inertia", 1.0f);
        debris.collide = ParamValue("Collide", 1.0f);
        debris.ground = ParamValue("Ground", 1.0f);
        debris.materialRow = DebrisMaterialIndex(ParamValue("Material", 0.0f), defaultDebrisMaterial_);
        for (int i = 0; i < 4; ++i) debris.hostViewport[i] = hostViewport[i];
        debris_.RunFrame(effectSlot_->target, debris, GetQuad());
    }

    // 15. Unit 0 active; timing report and frame end.
    glActiveTexture(GL_TEXTURE0);
    lastFrame_.renderScale = s;
    lastFrame_.renderW = rw;
    lastFrame_.renderH = rh;
    lastFrame_.inertiaFromField = inertiaFromField;
    lastFrame_.route = route;
    if (timing) perf_.ReportPassTimes();
    if (counting) StageCountFrameEnd();
    perf_.FrameEnd(hostViewport[2], hostViewport[3], s);
    return MixedFromUInt(FF_SUCCESS);
}

bool IsSoftwareRenderer(const char* renderer) {
    if (!renderer) return false;
    const std::string name(renderer);
    for (const char* known : {"llvmpipe", "softpipe", "SwiftShader", "Software Rasterizer", "Basic Render Driver"})
        if (name.find(known) != std::string::npos) return true;
    return false;
}

unsigned FXBase::MainVariantFor(bool inertiaFromField) const {
    unsigned v = 0;
    // The wrapper's own tests, on the values the shader receives.
    const bool relief = offers3D_ && ParamValue("Studio_3D", 0.0f) > 0.001f;
    const bool reveal =
        motionReveal_ && ParamValue("Motion_Mode", 0.0f) > 0.5f && ParamValue("Motion", 1.0f) > 0.001f;
    if ((offers3D_ || motionReveal_) && !relief && !reveal) v |= kVariantNoLooks;
    // Only an exact 0 is written into the text: any other value keeps the
    // uniform, so the picture is the one the full program draws.
    if (GetParam("Volume_3D") && ParamValue("Volume_3D", 1.0f) == 0.0f) v |= kVariantNoVolume;
    if (genericInertia_) {
        if (ParamValue("Inertia", 1.0f) == 0.0f)
            v |= kVariantNoInertia;
        else
            v |= inertiaFromField ? kVariantInertiaField : kVariantInertiaTaps;
    }
    for (size_t i = 0; i < constantValues_.size(); ++i) {
        const ConstantValue& c = constantValues_[i];
        auto param = GetParam(c.name.c_str());
        if (param && param->GetEffectValue() == c.value) v |= kVariantFirstConstant << i;
    }
    return v;
}

std::string FXBase::MainVariantText(unsigned variant) const {
    std::string text = GetFragmentShader();
    if (variant & kVariantNoLooks) text = WithoutOptionalLooks(text);
    std::vector<std::pair<std::string, float>> constants;
    if (variant & kVariantNoVolume) constants.emplace_back("Volume_3D", 0.0f);
    if (variant & kVariantNoInertia) constants.emplace_back("Inertia", 0.0f);
    if (variant & kVariantInertiaTaps) constants.emplace_back("fxInertiaPre", 0.0f);
    if (variant & kVariantInertiaField) constants.emplace_back("fxInertiaPre", 1.0f);
    for (size_t i = 0; i < constantValues_.size(); ++i)
        if (variant & (kVariantFirstConstant << i)) constants.emplace_back(constantValues_[i].name, constantValues_[i].value);
    return WithConstantUniforms(CompleteFragment(text), constants);
}

ffglex::FFGLShader& FXBase::MainProgramForFrame(bool inertiaFromField) {
    const unsigned variant = MainVariantFor(inertiaFromField);
    lastFrame_.mainVariant = 0;
    const auto full = [this]() -> ffglex::FFGLShader& {
        GetShader().Use();
        return GetShader();
    };
    const bool failed = std::find(failedVariants_.begin(), failedVariants_.end(), variant) != failedVariants_.end();
    if (!variantsEnabled_ || variant == 0 || failed) return full();
    auto it = std::find_if(variants_.begin(), variants_.end(),
                           [variant](const std::unique_ptr<VariantProgram>& p) { return p->variant == variant; });
    if (it == variants_.end()) {
        if (variants_.size() >= kMaxMainVariants) {
            auto oldest = std::min_element(
                variants_.begin(), variants_.end(),
                [](const std::unique_ptr<VariantProgram>& a, const std::unique_ptr<VariantProgram>& b) {
                    return a->lastUse < b->lastUse;
                });
            variants_.erase(oldest);  // the program goes with it
        }
        auto made = std::make_unique<VariantProgram>();
        made->variant = variant;
        ++variantCompiles_;
        if (!made->program.Compile(EffectVertexShader(), MainVariantText(variant))) {
            failedVariants_.push_back(variant);
            return full();
        }
        // Kept for the context until its last instance goes: the next
        // instance to ask for this variant there builds nothing.
        programs::KeepForContext(made->program.SharedEntry());
        variants_.push_back(std::move(made));
        it = variants_.end() - 1;
    }
    VariantProgram& chosen = **it;
    chosen.lastUse = ++variantUses_;
    chosen.program.Use();
    UploadFrameUniforms(chosen.program);
    lastFrame_.mainVariant = variant;
    return chosen.program;
}

void FXBase::MainPass(OutputRoute route, GLuint inputPicture, const float maxUV[2], int renderW, int renderH,
                      bool inertiaFromField) {
    // An intermediate target is bound for the main pass only; the host's
    // draw and read framebuffers come back when the scope ends.
    std::optional<ffglex::ScopedFBOBinding> targetBinding;
    const bool intermediate = route != OutputRoute::Host;
    if (intermediate) {
        const RenderTarget& target = (route == OutputRoute::ScaledTarget ? scaledSlot_ : effectSlot_)->target;
        targetBinding.emplace(target.framebuffer);
        glViewport(0, 0, static_cast<GLsizei>(target.width), static_cast<GLsizei>(target.height));
        glClearColor(0.f, 0.f, 0.f, 0.f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    ffglex::FFGLShader& shader = MainProgramForFrame(inertiaFromField);
    glActiveTexture(GL_TEXTURE0 + kUnitInput);
    glBindTexture(GL_TEXTURE_2D, inputPicture);
    shader.Set("inputTexture", static_cast<int>(kUnitInput));
    shader.Set("maxUV", maxUV[0], maxUV[1]);
    shader.Set("fieldTexel", 1.0f / static_cast<float>(analysis_.FieldW()),
               1.0f / static_cast<float>(analysis_.FieldH()));
    if (intermediate) shader.Set("resolution", static_cast<float>(renderW), static_cast<float>(renderH));

    glActiveTexture(GL_TEXTURE0 + kUnitMask);
    glBindTexture(GL_TEXTURE_2D, analysis_.MaskField());
    shader.Set("maskField", static_cast<int>(kUnitMask));

    const float p = barPhase_;
    if (p < lastBarPhase_ - 0.5f) barCount_ += 1.0f;
    lastBarPhase_ = p;
    lastFrame_.beatClock = barCount_ + p;
    shader.Set("beatClock", lastFrame_.beatClock);

    const RimDrift rim = RimDriftAt(GetClockSeconds());
    shader.Set("fxRimDrift", rim.x, rim.y);
    OnMainUniforms(shader);

    if (motionPasses_) {
        glActiveTexture(GL_TEXTURE0 + kUnitMotion);
        glBindTexture(GL_TEXTURE_2D, analysis_.MotionField());
        shader.Set("motionField", static_cast<int>(kUnitMotion));
    }
    glActiveTexture(GL_TEXTURE0 + kUnitPhys);
    glBindTexture(GL_TEXTURE_2D, analysis_.PhysField());
    shader.Set("physField", static_cast<int>(kUnitPhys));
    if (genericInertia_) {
        glActiveTexture(GL_TEXTURE0 + kUnitInertiaTaps);
        glBindTexture(GL_TEXTURE_2D, analysis_.InertiaTaps());
        shader.Set("fxInertiaTaps", static_cast<int>(kUnitInertiaTaps));
        if (inertiaFromField) {
            glActiveTexture(GL_TEXTURE0 + kUnitInertia);
            glBindTexture(GL_TEXTURE_2D, analysis_.InertiaField());
            shader.Set("inertiaField", static_cast<int>(kUnitInertia));
        }
        shader.Set("fxInertiaPre", inertiaFromField ? 1.0f : 0.0f);
    }
    if (motionReveal_) {
        // Without a reveal pair (its program failed, or its textures could
        // not be made) the sampler still names its own unit, where texture 0
        // reads as no motion; left alone it would read the input on unit 0.
        glActiveTexture(GL_TEXTURE0 + kUnitReveal);
        glBindTexture(GL_TEXTURE_2D, analysis_.RevealField());
        shader.Set("revealField", static_cast<int>(kUnitReveal));
    }

    memory_.BindForMain(shader, hostTime_);

    if (brandOverlay_) OnBrandUniforms(shader.GetGLID());
    OnBeforeMainDraw();
    GetQuad().Draw();
    OnAfterMainDraw();
    if (brandOverlay_) OnBrandAfterDraw();

    memory_.UnbindFromMain();
    for (GLuint unit : {kUnitPhys, kUnitReveal, kUnitInertia, kUnitInertiaTaps, kUnitMotion, kUnitMask, kUnitInput}) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
}

void FXBase::Blit(const GLint hostViewport[4]) {
    glViewport(hostViewport[0], hostViewport[1], hostViewport[2], hostViewport[3]);
    ffglex::ScopedShaderBinding program(copyProgram_.GetGLID());
    ffglex::Scoped2DTextureBinding texture(scaledSlot_->target.texture, 0);
    copyProgram_.Set("src", 0);
    GetQuad().Draw();
}

void FXBase::Clean() {
    // Programs go back through the registry, so a program another instance
    // still uses stays alive. Ping-pong indices, warm-up counters and the
    // beat clock are left as they are; they are reset when textures are
    // next created.
    analysis_.ReleaseMaskProgramsAndTargets();
    analysis_.ReleaseMotion();
    analysis_.ReleasePhysicsProgram();
    debris_.ReleaseSimulationProgram();
    analysis_.ReleaseStabiliserSmoothingRevealPrograms();
    analysis_.ReleaseInputSmoothRevealPairs();
    debris_.ReleaseRenderProgram();
    ReleaseShared(effectSlot_);
    copyProgram_.FreeGLResources();
    variants_.clear();  // each program is released with its entry
    failedVariants_.clear();
    ReleaseShared(scaledSlot_);
    scaledW_ = scaledH_ = 0;
    perf_.Release();
    analysis_.ClearActiveFlags();
    memory_.ReleaseStateAndEchoPrograms();
    memory_.ReleaseEchoes();
    memory_.ReleaseState();
    memory_.ReleasePre();
    debris_.ReleaseAtlasProgramAndTextures();
    analysis_.ReleasePhysicsTargetsAndLowpass();
    copyFailed_ = false;
    debris_.ClearCompileFailure();
    analysis_.ClearFailureFlagsAndFieldSize();
}

}  // namespace zyn
