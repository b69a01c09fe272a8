// The page's FFGL host: drives the effect frame by frame through plugMain
// alone, as any FFGL 2.x host would, in a WebGL2 context on the page's
// canvas. It knows the binary interface (ffgl/FFGLTypes.h) and nothing of the
// plugin's code; the plugin is linked into the same WebAssembly module and
// reached through its exported entry point.
//
// The page (web/page/app.js) calls the functions below through the module's
// exports. Frames are drawn into the canvas's own framebuffer (the host
// framebuffer of an FFGL host), premultiplied, and composited by the browser.
#include "ffgl/FFGLTypes.h"
#include "tools/media/DemoFigure.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>
#include <GLES3/gl3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" ffgl::FFMixed plugMain(uint32_t functionCode, ffgl::FFMixed inputValue, void* instanceID);

namespace {

using ffgl::FFMixed;

// What zyn_start answers; the page words the message for each.
enum StartResult : int {
    kStarted = 0,
    kNoWebGL2 = 1,
    kNoFloatTargets = 2,
    kModuleFailed = 3,
    kNoFloatFilter = 4,
};

struct WebHost {
    EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = 0;
    void* instance = nullptr;
    int width = 0, height = 0;
    GLuint input = 0;
    std::vector<float> values;  // what the page set, sent after each instantiation
    std::vector<uint8_t> pixels;
    render::DemoFigure figure{1};
    std::string text;  // the last text handed to the page
};

WebHost& Host() {
    static WebHost host;
    return host;
}

FFMixed Call(uint32_t code, FFMixed input, void* instance = nullptr) { return plugMain(code, input, instance); }

FFMixed Call(uint32_t code, uint32_t value, void* instance = nullptr) {
    return Call(code, ffgl::MixedFromUInt(value), instance);
}

FFMixed CallPtr(uint32_t code, const void* input, void* instance = nullptr) {
    return Call(code, ffgl::MixedFromPointer(input), instance);
}

std::string Text(FFMixed m) {
    if (m.UIntValue == ffgl::FF_FAIL || !m.PointerValue) return {};
    return static_cast<const char*>(m.PointerValue);
}

// JSON string literal of a plain text.
std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Number(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}

uint32_t ParameterCount() {
    const FFMixed n = Call(ffgl::FF_GET_NUM_PARAMETERS, 0u);
    return n.UIntValue == ffgl::FF_FAIL ? 0u : n.UIntValue;
}

void SendValue(uint32_t index, float value) {
    WebHost& h = Host();
    if (!h.instance) return;
    ffgl::SetParameterStruct s{};
    s.ParameterNumber = index;
    s.NewParameterValue = ffgl::MixedFromFloat(value);
    CallPtr(ffgl::FF_SET_PARAMETER, &s, h.instance);
}

void ReleaseInstance(void*& instance) {
    if (instance) Call(ffgl::FF_DEINSTANTIATE_GL, 0u, instance);
    instance = nullptr;
}

bool UploadInput(const uint8_t* rowsBottomUp) {
    WebHost& h = Host();
    if (!h.input) {
        glGenTextures(1, &h.input);
        glBindTexture(GL_TEXTURE_2D, h.input);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, h.width, h.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    } else {
        glBindTexture(GL_TEXTURE_2D, h.input);
    }
    if (rowsBottomUp) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, h.width, h.height, GL_RGBA, GL_UNSIGNED_BYTE, rowsBottomUp);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

}  // namespace

// The page's picture source (a video, image, camera or canvas element, drawn
// to the canvas size by the page) uploaded straight into the input texture:
// rows turned bottom-up and colour premultiplied on the way, as GL and the
// effect expect.
EM_JS(int, zyn_upload_source, (int texture), {
    var src = Module.zynSource;
    if (!src) return 0;
    GLctx.bindTexture(GLctx.TEXTURE_2D, GL.textures[texture]);
    GLctx.pixelStorei(GLctx.UNPACK_FLIP_Y_WEBGL, true);
    GLctx.pixelStorei(GLctx.UNPACK_PREMULTIPLY_ALPHA_WEBGL, true);
    GLctx.texSubImage2D(GLctx.TEXTURE_2D, 0, 0, 0, GLctx.RGBA, GLctx.UNSIGNED_BYTE, src);
    GLctx.pixelStorei(GLctx.UNPACK_FLIP_Y_WEBGL, false);
    GLctx.pixelStorei(GLctx.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    GLctx.bindTexture(GLctx.TEXTURE_2D, null);
    return 1;
});

extern "C" {

// Makes the WebGL2 context on the canvas `selector` (width x height) and
// initialises the module. See StartResult for the answers.
EMSCRIPTEN_KEEPALIVE int zyn_start(const char* selector, int width, int height) {
    WebHost& h = Host();
    h.width = width;
    h.height = height;
    emscripten_set_canvas_element_size(selector, width, height);
    EmscriptenWebGLContextAttributes attrs;
    emscripten_webgl_init_context_attributes(&attrs);
    attrs.majorVersion = 2;
    attrs.minorVersion = 0;
    attrs.alpha = EM_TRUE;
    attrs.premultipliedAlpha = EM_TRUE;  // the effect's output is premultiplied
    attrs.depth = EM_FALSE;
    attrs.stencil = EM_FALSE;
    attrs.antialias = EM_FALSE;
    attrs.preserveDrawingBuffer = EM_TRUE;  // the frame stays readable for "Save PNG"
    attrs.enableExtensionsByDefault = EM_TRUE;
    h.context = emscripten_webgl_create_context(selector, &attrs);
    if (h.context <= 0) return kNoWebGL2;
    emscripten_webgl_make_context_current(h.context);
    // The effect keeps its fields in float textures that it renders into and
    // filters; the extensions are enabled here, as the context's owner.
    if (!emscripten_webgl_enable_extension(h.context, "EXT_color_buffer_float")) return kNoFloatTargets;
    if (!emscripten_webgl_enable_extension(h.context, "OES_texture_float_linear")) return kNoFloatFilter;
    if (Call(ffgl::FF_INITIALISE_V2, 0u).UIntValue != ffgl::FF_SUCCESS) return kModuleFailed;
    h.values.clear();
    for (uint32_t i = 0, n = ParameterCount(); i < n; ++i) h.values.push_back(ffgl::FloatFromMixed(Call(ffgl::FF_GET_PARAMETER_DEFAULT, i)));
    return kStarted;
}

// The module's parameter list as JSON, from its own answers: name, display
// name, type, default, range and, for option parameters, the option names.
EMSCRIPTEN_KEEPALIVE const char* zyn_parameters() {
    WebHost& h = Host();
    std::string out = "[";
    for (uint32_t i = 0, n = ParameterCount(); i < n; ++i) {
        const std::string name = Text(Call(ffgl::FF_GET_PARAMETER_NAME, i));
        const uint32_t type = Call(ffgl::FF_GET_PARAMETER_TYPE, i).UIntValue;
        ffgl::GetRangeStruct range{};
        range.parameterNumber = i;
        range.range = {0.0f, 1.0f};
        CallPtr(ffgl::FF_GET_RANGE, &range);
        std::string display = name;
        for (char& c : display)
            if (c == '_') c = ' ';
        if (h.instance) {
            char buffer[64] = {};
            ffgl::GetStringStruct q{};
            q.parameterNumber = i;
            q.stringStruct.address = buffer;
            q.stringStruct.maxToWrite = sizeof buffer - 1;
            if (CallPtr(ffgl::FF_GET_PARAMETER_DISPLAY_NAME, &q, h.instance).UIntValue == ffgl::FF_SUCCESS && buffer[0])
                display = buffer;
        }
        if (i) out += ",";
        out += "{\"index\":" + std::to_string(i) + ",\"name\":" + Quoted(name) + ",\"display\":" + Quoted(display) +
               ",\"type\":" + std::to_string(type) + ",\"default\":" + Number(ffgl::FloatFromMixed(Call(ffgl::FF_GET_PARAMETER_DEFAULT, i))) +
               ",\"min\":" + Number(range.range.min) + ",\"max\":" + Number(range.range.max);
        if (type == ffgl::FF_TYPE_OPTION) {
            out += ",\"options\":[";
            const uint32_t count = Call(ffgl::FF_GET_NUM_PARAMETER_ELEMENTS, i).UIntValue;
            for (uint32_t e = 0; count != ffgl::FF_FAIL && e < count; ++e) {
                ffgl::GetParameterElementNameStruct q{};
                q.ParameterNumber = i;
                q.ElementNumber = e;
                if (e) out += ",";
                out += Quoted(Text(CallPtr(ffgl::FF_GET_PARAMETER_ELEMENT_NAME, &q)));
            }
            out += "]";
        }
        out += "}";
    }
    h.text = out + "]";
    return h.text.c_str();
}

// A new instance at the canvas size (code 18), seeded with what the page set.
// The old one, if any, is released afterwards, so the programs both use stay
// compiled. Answers 1 on success.
EMSCRIPTEN_KEEPALIVE int zyn_instantiate() {
    WebHost& h = Host();
    ffgl::FFGLViewportStruct vp{0, 0, static_cast<uint32_t>(h.width), static_cast<uint32_t>(h.height)};
    const FFMixed r = CallPtr(ffgl::FF_INSTANTIATE_GL, &vp);
    if (r.UIntValue == ffgl::FF_FAIL || !r.PointerValue) return 0;
    void* old = h.instance;
    h.instance = r.PointerValue;
    ReleaseInstance(old);
    for (uint32_t i = 0; i < h.values.size(); ++i) SendValue(i, h.values[i]);
    return 1;
}

EMSCRIPTEN_KEEPALIVE void zyn_set_parameter(int index, float value) {
    WebHost& h = Host();
    if (index < 0 || static_cast<size_t>(index) >= h.values.size()) return;
    h.values[static_cast<size_t>(index)] = value;
    SendValue(static_cast<uint32_t>(index), value);
}

EMSCRIPTEN_KEEPALIVE float zyn_get_parameter(int index) {
    WebHost& h = Host();
    if (!h.instance || index < 0) return 0.0f;
    return ffgl::FloatFromMixed(Call(ffgl::FF_GET_PARAMETER, static_cast<uint32_t>(index), h.instance));
}

// One frame: the input (`input` 1: the demo figure at `seconds`, 0: the
// page's source, 2: the input of the frame before, for measuring the effect
// alone), then time (20), beat (38) and processing (17) into the canvas.
// Answers 1 when the module drew the frame.
EMSCRIPTEN_KEEPALIVE int zyn_frame(int input, double seconds, float bpm, float barPhase) {
    WebHost& h = Host();
    if (!h.instance) return 0;
    if (input == 2 && h.input) {
    } else if (input == 1) {
        render::Image img = h.figure.Render(h.width, h.height, seconds, bpm);
        const size_t row = static_cast<size_t>(h.width) * 4u;
        h.pixels.resize(img.px.size());
        for (int y = 0; y < h.height; ++y)
            std::memcpy(h.pixels.data() + static_cast<size_t>(h.height - 1 - y) * row,
                        img.px.data() + static_cast<size_t>(y) * row, row);
        UploadInput(h.pixels.data());
    } else {
        UploadInput(nullptr);
        if (!zyn_upload_source(static_cast<int>(h.input))) return 0;
    }
    double t = seconds;
    CallPtr(ffgl::FF_SET_TIME, &t, h.instance);
    ffgl::SetBeatinfoStruct beat{bpm, barPhase};
    CallPtr(ffgl::FF_SET_BEAT_INFO, &beat, h.instance);

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, h.width, h.height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    ffgl::FFGLTextureStruct tex{};
    tex.Width = static_cast<uint32_t>(h.width);
    tex.Height = static_cast<uint32_t>(h.height);
    tex.HardwareWidth = tex.Width;
    tex.HardwareHeight = tex.Height;
    tex.Handle = h.input;
    ffgl::FFGLTextureStruct* inputs[1] = {&tex};
    ffgl::ProcessOpenGLStruct p{};
    p.numInputTextures = 1;
    p.inputTextures = inputs;
    p.HostFBO = 0;
    return CallPtr(ffgl::FF_PROCESS_OPENGL, &p, h.instance).UIntValue == ffgl::FF_SUCCESS ? 1 : 0;
}

// The canvas's current picture, premultiplied RGBA, rows top-down; the
// pointer stays valid until the next call. Reading it waits for the GPU.
EMSCRIPTEN_KEEPALIVE const uint8_t* zyn_read_pixels() {
    WebHost& h = Host();
    const size_t row = static_cast<size_t>(h.width) * 4u;
    std::vector<uint8_t> up(row * static_cast<size_t>(h.height));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, h.width, h.height, GL_RGBA, GL_UNSIGNED_BYTE, up.data());
    h.pixels.resize(up.size());
    for (int y = 0; y < h.height; ++y)
        std::memcpy(h.pixels.data() + static_cast<size_t>(y) * row, up.data() + static_cast<size_t>(h.height - 1 - y) * row,
                    row);
    return h.pixels.data();
}

// Waits until the GPU has drawn everything asked of it (a one-pixel read).
EMSCRIPTEN_KEEPALIVE void zyn_finish() {
    uint8_t px[4];
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
}

}  // extern "C"
