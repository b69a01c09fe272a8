// Headless FFGL 2.x host. It knows only the binary interface in
// ffgl/FFGLTypes.h and can load any FFGL 2.x effect module: it finds the two
// exported entry points, asks the module the host's questions, creates
// instances in the current GL context and feeds them frames.
//
// Order a host drives a module in (and the order the helpers below assume):
//   Module::load -> Module::initialise (34) -> queries (0, 13, 4, 5, 6, 15,
//   41, 31, 35, 36 ...) -> Instance::instantiate (18)
//   per frame: setTime (20), setBeatInfo (38), setParameter (8) ..., process (17)
//   -> Instance::deinstantiate (19) -> Module::deinitialise (2) -> unload.
// Instance::renderFrame() runs one frame's calls in that order.
//
// GL helpers need a current GL context with the entry points loaded (see
// host/GLContext.h). Pixel buffers are RGBA8, 4 bytes per pixel, tightly
// packed, and rows run bottom-up as GL stores them: row 0 is the bottom row of
// the picture. Callers that hold top-down images flip them themselves
// (FlipRows helps).
#pragma once

#include "ffgl/FFGLTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

// ---------------------------------------------------------------------------
// Log callback offered to modules through SetLogCallback. One process-wide
// recorder: every module loaded by this host gets the same callback.
struct LogRecord {
    static int Count();                          // calls since the last Reset
    static std::vector<std::string> Messages();  // their texts (null counts as "")
    static void Reset();
};

// ---------------------------------------------------------------------------
// A loaded module and the module-level (instance-free) calls.
class Module {
public:
    Module() = default;
    ~Module();  // unloads
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Loads the module at `path`, finds plugMain (required) and SetLogCallback
    // (optional; when present the host's recorder is registered at once).
    // Answers false with error() set: "cannot load module '<path>': <reason>"
    // (missing file, not a loadable library, a file cut short: see
    // host/ModuleFile.h, checked before the system loader maps it) or
    // "module '<path>' does not export plugMain". A module already loaded is unloaded first.
    bool load(const std::string& path);
    void unload();
    bool loaded() const { return plugMain_ != nullptr; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    bool hasSetLogCallback() const { return setLogCallback_ != nullptr; }

    // Raw entry point call. With no module loaded answers FF_FAIL (and sets
    // error()) instead of calling anything. Exceptions escaping the module are
    // caught and answered as FF_FAIL.
    ffgl::FFMixed call(uint32_t code, ffgl::FFMixed input, void* instance = nullptr) const;
    uint32_t callUInt(uint32_t code, uint32_t input = 0, void* instance = nullptr) const;
    uint32_t callPtr(uint32_t code, const void* input, void* instance = nullptr) const;

    // --- lifecycle ---
    bool initialise();    // code 34 == FF_SUCCESS
    bool deinitialise();  // code 2 == FF_SUCCESS

    // --- identity ---
    const ffgl::PluginInfoStruct* info() const;                  // code 0, null on failure
    // The plugin's name from its identity record (up to 16 characters, not
    // necessarily terminated there); "" when the module gives none.
    std::string pluginName() const;
    const ffgl::PluginExtendedInfoStruct* extendedInfo() const;  // code 13, null on failure
    uint32_t capability(uint32_t capabilityCode) const;          // code 10, raw answer

    // --- parameters (module level: no instance) ---
    // Raw UIntValue answer of code 4 (FF_FAIL on failure).
    uint32_t parameterCount() const;
    std::optional<std::string> parameterName(uint32_t index) const;  // code 5, null -> nullopt
    uint32_t parameterType(uint32_t index) const;                    // code 15, raw
    // Code 6 for a non-text parameter: the float bit pattern of the answer.
    float parameterDefault(uint32_t index) const;
    uint32_t parameterDefaultRaw(uint32_t index) const;
    // Code 41: fills min/max; nullopt when the call answers anything but FF_SUCCESS.
    std::optional<ffgl::RangeStruct> parameterRange(uint32_t index) const;
    uint32_t elementCount(uint32_t index) const;                                   // code 31, raw
    std::optional<std::string> elementName(uint32_t index, uint32_t element) const;  // code 35
    float elementDefault(uint32_t index, uint32_t element) const;                  // code 36 as float
    // Code 50 into a buffer of `bufferSize` bytes (zeroed first); the text is
    // read up to the first zero byte or the buffer's end. nullopt on failure.
    std::optional<std::string> parameterGroup(uint32_t index, uint32_t bufferSize = 256) const;

    // --- parameters that need an instance identifier (null allowed) ---
    // Code 51 as code 50 but with the instance's display name.
    std::optional<std::string> displayName(void* instance, uint32_t index, uint32_t bufferSize = 256) const;
    // Code 8 with a float value (bit pattern); answers the raw result.
    uint32_t setParameter(void* instance, uint32_t index, float value) const;
    // Code 9 read as a float bit pattern (the raw answer is in *raw if given).
    float getParameter(void* instance, uint32_t index, uint32_t* raw = nullptr) const;
    // Code 7: the display text, at most 16 bytes long (the module's buffer
    // need not be terminated). nullopt when the answer is null or FF_FAIL.
    std::optional<std::string> parameterDisplay(void* instance, uint32_t index) const;

private:
    void* handle_ = nullptr;
    ffgl::PlugMainFn plugMain_ = nullptr;
    ffgl::SetLogCallbackFn setLogCallback_ = nullptr;
    std::string path_;
    mutable std::string error_;
};

// ---------------------------------------------------------------------------
// GL resources owned by the host. All need a current GL context; names are GL
// object names (0 = none). Each releases its objects in its destructor or in
// release(); move-only.

// An RGBA8 input texture: the picture (width x height) sits in the lower left
// corner of an allocated hardwareWidth x hardwareHeight texture; the padding is
// transparent black. Filtering linear, clamp to edge, no mipmaps.
class InputTexture {
public:
    InputTexture() = default;
    ~InputTexture();
    InputTexture(InputTexture&& other) noexcept;
    InputTexture& operator=(InputTexture&& other) noexcept;
    InputTexture(const InputTexture&) = delete;
    InputTexture& operator=(const InputTexture&) = delete;

    // `pixels`: width*height*4 bytes, rows bottom-up; null leaves the picture
    // transparent black. hardware sizes of 0 mean "same as the picture".
    // Answers false (error() set) on bad sizes or a GL error.
    bool create(const uint8_t* pixels, int width, int height, int hardwareWidth = 0, int hardwareHeight = 0);
    // Replaces the picture's pixels (same size as created).
    bool update(const uint8_t* pixels);
    void release();

    uint32_t id() const { return tex_; }
    int width() const { return w_; }
    int height() const { return h_; }
    int hardwareWidth() const { return hw_; }
    int hardwareHeight() const { return hh_; }
    // The record handed to the module in ProcessOpenGLStruct.
    ffgl::FFGLTextureStruct ffglStruct() const;
    const std::string& error() const { return error_; }

private:
    uint32_t tex_ = 0;
    int w_ = 0, h_ = 0, hw_ = 0, hh_ = 0;
    std::string error_;
};

// The host's output: an RGBA8 colour texture attached to a framebuffer.
class HostFramebuffer {
public:
    HostFramebuffer() = default;
    ~HostFramebuffer();
    HostFramebuffer(HostFramebuffer&& other) noexcept;
    HostFramebuffer& operator=(HostFramebuffer&& other) noexcept;
    HostFramebuffer(const HostFramebuffer&) = delete;
    HostFramebuffer& operator=(const HostFramebuffer&) = delete;

    // Creates the texture and framebuffer and checks completeness. The GL
    // bindings in effect before the call are restored.
    bool create(int width, int height);
    void release();
    // Binds the framebuffer for drawing and reading and sets the viewport to
    // the whole framebuffer.
    void bind() const;
    // Clears to the given colour (bindings restored afterwards).
    void clear(float r, float g, float b, float a) const;
    // Reads the whole framebuffer (see ReadPixels).
    std::vector<uint8_t> read() const;

    uint32_t fbo() const { return fbo_; }
    uint32_t colorTexture() const { return tex_; }
    int width() const { return w_; }
    int height() const { return h_; }
    const std::string& error() const { return error_; }

private:
    uint32_t fbo_ = 0, tex_ = 0;
    int w_ = 0, h_ = 0;
    std::string error_;
};

// Reads an RGBA8 rectangle from framebuffer `fbo` (0 = the default one):
// width*height*4 bytes, rows bottom-up as GL returns them, pack alignment 1.
// The read framebuffer binding and pack alignment are restored afterwards.
std::vector<uint8_t> ReadPixels(uint32_t fbo, int x, int y, int width, int height);

// Turns bottom-up rows into top-down rows and back (RGBA8, in place).
void FlipRows(std::vector<uint8_t>& pixels, int width, int height);

// The host's own plain copy of an input texture into a host framebuffer: one
// full-viewport draw with a tiny program that samples only the picture part of
// the texture (uv scaled by width/hardwareWidth, height/hardwareHeight),
// stretched over the framebuffer. Used as the cost floor when measuring
// frames. Everything it binds is restored afterwards.
class PlainCopy {
public:
    PlainCopy() = default;
    ~PlainCopy();
    PlainCopy(const PlainCopy&) = delete;
    PlainCopy& operator=(const PlainCopy&) = delete;

    bool init();  // compiles the program and makes the vertex array
    bool draw(const InputTexture& input, const HostFramebuffer& target);
    void release();
    uint32_t program() const { return program_; }
    const std::string& error() const { return error_; }

private:
    uint32_t program_ = 0, vao_ = 0;
    int uvScaleLoc_ = -1, srcLoc_ = -1;
    std::string error_;
};

// ---------------------------------------------------------------------------
// Snapshot of the GL state a plugin must leave as it found it. Capture()
// changes nothing, except that it consumes the GL error flag (reported in
// `error`); it temporarily switches the active texture unit to read the 16
// 2D bindings and switches back.
struct GLStateSnapshot {
    int drawFramebuffer = 0;
    int readFramebuffer = 0;
    int viewport[4] = {0, 0, 0, 0};
    int program = 0;
    int activeTexture = 0;  // GL_TEXTUREi enum value
    int texture2D[16] = {};
    int arrayBuffer = 0;
    int elementArrayBuffer = 0;
    int vertexArray = 0;
    float clearColor[4] = {0, 0, 0, 0};
    bool blend = false, depthTest = false, scissorTest = false, stencilTest = false;
    uint32_t error = 0;  // glGetError() at capture time (GL_NO_ERROR = 0)

    static GLStateSnapshot Capture();
    // Empty when equal; otherwise one line per difference, e.g.
    // "draw framebuffer: 3 -> 0".
    std::string diff(const GLStateSnapshot& after) const;
    bool operator==(const GLStateSnapshot& o) const { return diff(o).empty(); }
    bool operator!=(const GLStateSnapshot& o) const { return !(*this == o); }
};

// Host time in seconds -> bar phase 0..1 at `bpm`, four beats to the bar: what
// a host hands with code 38 when it keeps no tempo of its own.
float BarPhase(double seconds, double bpm);

// ---------------------------------------------------------------------------
// One instance of an effect in the current GL context.
class Instance {
public:
    explicit Instance(Module& module) : module_(&module) {}
    ~Instance();  // deinstantiates if still alive
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Code 18 with the viewport. false (error() set) on FF_FAIL/null.
    bool instantiate(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    bool instantiate(const ffgl::FFGLViewportStruct& viewport);
    // Code 19; the identifier is forgotten whatever the answer.
    bool deinstantiate();
    bool alive() const { return id_ != nullptr; }
    void* id() const { return id_; }
    Module& module() const { return *module_; }

    bool setTime(double seconds);              // code 20, pointer to double
    bool setBeatInfo(float bpm, float phase);  // code 38
    bool setParameter(uint32_t index, float value);  // code 8
    bool setText(uint32_t index, const std::string& text);  // code 8 with a text (text and file parameters)
    float getParameter(uint32_t index) const;        // code 9
    std::optional<std::string> displayName(uint32_t index, uint32_t bufferSize = 256) const;  // 51
    std::optional<std::string> parameterDisplay(uint32_t index) const;                        // 7
    bool resize(uint32_t x, uint32_t y, uint32_t width, uint32_t height);  // code 23

    // Code 17 with one input texture (null input -> zero input textures) and
    // the host framebuffer name. The module draws into whatever framebuffer
    // and viewport the caller has bound; see renderFrame for the usual setup.
    bool process(const InputTexture* input, uint32_t hostFbo);
    bool process(const ffgl::FFGLTextureStruct* input, uint32_t hostFbo);

    // One frame as a host drives it: binds `target` (draw+read) with a full
    // viewport, then codes 20, 38, 8 for each (index, value) in `params`, 17.
    // The caller's framebuffer bindings and viewport are restored afterwards.
    struct FrameInput {
        double time = 0.0;
        float bpm = 120.0f;
        float barPhase = 0.0f;
        std::vector<std::pair<uint32_t, float>> params;
    };
    bool renderFrame(const FrameInput& frame, const InputTexture& input, const HostFramebuffer& target);

    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& what, uint32_t answer);
    Module* module_;
    void* id_ = nullptr;
    std::string error_;
};

}  // namespace host
