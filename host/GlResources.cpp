// Host-side GL resources: input textures, host framebuffers, read-back, the
// plain copy used as a cost floor, and the GL state snapshot.
#include "host/Host.h"

#include <GL/glew.h>

#include <algorithm>
#include <sstream>
#include <utility>

namespace host {
namespace {

// Remembers the bindings the helpers below touch and puts them back.
class SavedBindings {
public:
    // Moves to unit 0 before reading the texture binding, because that query answers for the
    // active unit; the helpers then bind their textures on unit 0. The unpack buffer is unbound,
    // since with one bound GL takes the pixel pointer of an upload as an offset into that buffer.
    SavedBindings() {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &unit_);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex0_);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack_);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer_);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    ~SavedBindings() {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer_));
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_);
        // Unit 0 gets its texture back before the caller's unit is made active again; the other
        // way round the binding would land on the caller's unit.
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex0_));
        glActiveTexture(static_cast<GLenum>(unit_));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_));
    }
    SavedBindings(const SavedBindings&) = delete;
    SavedBindings& operator=(const SavedBindings&) = delete;

private:
    GLint draw_ = 0, read_ = 0, unit_ = GL_TEXTURE0, tex0_ = 0, unpack_ = 4, unpackBuffer_ = 0;
};

// glGetError hands out one recorded error per call, so it is called until none is left. The create
// and update methods drain first, so that their later glGetError speaks for their own calls;
// errors from before are lost.
void DrainErrors() {
    while (glGetError() != GL_NO_ERROR) {
    }
}

// A single-level RGBA8 texture, bilinear and clamp-to-edge, left bound to
// GL_TEXTURE_2D (callers hold the bindings they restore).
GLuint MakeRgba8Texture(int width, int height, const void* pixels) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return tex;
}

std::string GlErrorText(GLenum e) {
    std::ostringstream s;
    // The stream is local, so std::hex stays in effect for this text alone: GL_INVALID_OPERATION
    // reads as "GL error 0x502".
    s << "GL error 0x" << std::hex << e;
    return s.str();
}

}  // namespace

// --- InputTexture ----------------------------------------------------------

InputTexture::~InputTexture() { release(); }

InputTexture::InputTexture(InputTexture&& other) noexcept { *this = std::move(other); }

InputTexture& InputTexture::operator=(InputTexture&& other) noexcept {
    if (this != &other) {
        release();
        // Takes the handle and leaves 0 behind, so only one of the two objects deletes the
        // texture. The sizes are copied and stay in the source, whose handle of 0 marks it as
        // empty.
        tex_ = std::exchange(other.tex_, 0u);
        w_ = other.w_;
        h_ = other.h_;
        hw_ = other.hw_;
        hh_ = other.hh_;
        error_ = std::move(other.error_);
    }
    return *this;
}

bool InputTexture::create(const uint8_t* pixels, int width, int height, int hardwareWidth, int hardwareHeight) {
    // Released before SavedBindings reads the state: deleting a bound texture unbinds it, so the
    // guard cannot record a name that this call deletes and try to bind it again.
    release();
    error_.clear();
    // A hardware size of 0 means no padding. Otherwise it must be at least the picture size: a 640
    // x 480 picture fits in a 1024 x 512 texture, but not in one of 512 x 512.
    if (hardwareWidth == 0) hardwareWidth = width;
    if (hardwareHeight == 0) hardwareHeight = height;
    if (width <= 0 || height <= 0 || hardwareWidth < width || hardwareHeight < height) {
        error_ = "bad input texture size";
        return false;
    }
    SavedBindings saved;
    DrainErrors();
    // Transparent padding: allocate the whole texture zeroed, then the picture.
    std::vector<uint8_t> zeros(static_cast<size_t>(hardwareWidth) * hardwareHeight * 4, 0);
    // Rows are taken as tightly packed. With an alignment of 8 left by the caller, a picture 3
    // pixels wide would be read at 16 bytes per row in place of its 12.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const GLuint tex = MakeRgba8Texture(hardwareWidth, hardwareHeight, zeros.data());
    if (pixels)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    GLenum e = glGetError();
    // Stored before the error check, so that release() in the failure branch finds the texture and
    // deletes it. release() does not touch error_, so the reason survives.
    tex_ = tex;
    w_ = width;
    h_ = height;
    hw_ = hardwareWidth;
    hh_ = hardwareHeight;
    if (e != GL_NO_ERROR) {
        error_ = "creating the input texture: " + GlErrorText(e);
        release();
        return false;
    }
    return true;
}

// Overwrites the w_ by h_ pixels at the origin and leaves the padding from create as it was;
// pixels must therefore hold a picture of the size given to create. On a GL error the texture is
// kept.
bool InputTexture::update(const uint8_t* pixels) {
    if (!tex_ || !pixels) {
        error_ = "no texture or no pixels";
        return false;
    }
    SavedBindings saved;
    DrainErrors();
    glBindTexture(GL_TEXTURE_2D, tex_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w_, h_, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    GLenum e = glGetError();
    if (e != GL_NO_ERROR) {
        error_ = "updating the input texture: " + GlErrorText(e);
        return false;
    }
    return true;
}

// Makes no GL call when there is no texture, so an empty object can be released or destroyed
// without a current context.
void InputTexture::release() {
    if (tex_) {
        GLuint t = tex_;
        glDeleteTextures(1, &t);
    }
    tex_ = 0;
    w_ = h_ = hw_ = hh_ = 0;
}

ffgl::FFGLTextureStruct InputTexture::ffglStruct() const {
    // Width and Height give the picture, HardwareWidth and HardwareHeight the whole texture.
    // Dividing one by the other gives the largest texture coordinate of the picture, as
    // PlainCopy::draw does. The handle stays owned by this object.
    ffgl::FFGLTextureStruct t{};
    t.Width = static_cast<uint32_t>(w_);
    t.Height = static_cast<uint32_t>(h_);
    t.HardwareWidth = static_cast<uint32_t>(hw_);
    t.HardwareHeight = static_cast<uint32_t>(hh_);
    t.Handle = tex_;
    return t;
}

// --- HostFramebuffer -------------------------------------------------------

HostFramebuffer::~HostFramebuffer() { release(); }

HostFramebuffer::HostFramebuffer(HostFramebuffer&& other) noexcept { *this = std::move(other); }

HostFramebuffer& HostFramebuffer::operator=(HostFramebuffer&& other) noexcept {
    if (this != &other) {
        release();
        fbo_ = std::exchange(other.fbo_, 0u);
        tex_ = std::exchange(other.tex_, 0u);
        w_ = other.w_;
        h_ = other.h_;
        error_ = std::move(other.error_);
    }
    return *this;
}

bool HostFramebuffer::create(int width, int height) {
    release();
    error_.clear();
    if (width <= 0 || height <= 0) {
        error_ = "bad framebuffer size";
        return false;
    }
    SavedBindings saved;
    DrainErrors();
    const GLuint tex = MakeRgba8Texture(width, height, nullptr);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    GLenum e = glGetError();
    fbo_ = fbo;
    tex_ = tex;
    w_ = width;
    h_ = height;
    if (status != GL_FRAMEBUFFER_COMPLETE || e != GL_NO_ERROR) {
        std::ostringstream s;
        s << "host framebuffer incomplete (status 0x" << std::hex << status << ", " << GlErrorText(e) << ")";
        error_ = s.str();
        release();
        return false;
    }
    return true;
}

void HostFramebuffer::release() {
    if (fbo_) {
        GLuint f = fbo_;
        glDeleteFramebuffers(1, &f);
    }
    if (tex_) {
        GLuint t = tex_;
        glDeleteTextures(1, &t);
    }
    fbo_ = tex_ = 0;
    w_ = h_ = 0;
}

// Leaves its changes in place, unlike clear and read, so restoring the framebuffer and viewport is
// up to the caller. The viewport is not part of a framebuffer's own state and has to be set to its
// size along with the binding.
void HostFramebuffer::bind() const {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glViewport(0, 0, w_, h_);
}

void HostFramebuffer::clear(float r, float g, float b, float a) const {
    GLint draw = 0;
    GLfloat old[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, old);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo_);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(old[0], old[1], old[2], old[3]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
}

std::vector<uint8_t> HostFramebuffer::read() const { return ReadPixels(fbo_, 0, 0, w_, h_); }

// Returns width * height * 4 bytes of RGBA with the bottom row first, as GL stores it; FlipRows
// turns that around. A size of 0 or less gives an empty vector, and if the read fails the bytes
// stay 0.
std::vector<uint8_t> ReadPixels(uint32_t fbo, int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) return {};
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4, 0);
    GLint read = 0, pack = 4, packBuffer = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
    // With a pack buffer bound, glReadPixels would take out.data() as an offset into it and write
    // there.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, pack);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
    return out;
}

// A buffer too short for the size is left as it is. Rows are swapped from both ends inwards: with
// height 5, rows 0 and 4, then 1 and 3, while row 2 stays in the middle.
void FlipRows(std::vector<uint8_t>& pixels, int width, int height) {
    const size_t row = static_cast<size_t>(width) * 4;
    if (pixels.size() < row * static_cast<size_t>(height)) return;
    for (int y = 0; y < height / 2; ++y)
        std::swap_ranges(pixels.begin() + static_cast<std::ptrdiff_t>(row * y),
                         pixels.begin() + static_cast<std::ptrdiff_t>(row * (y + 1)),
                         pixels.begin() + static_cast<std::ptrdiff_t>(row * (height - 1 - y)));
}

// --- PlainCopy -------------------------------------------------------------

namespace {

// Full-screen triangle from gl_VertexID; no vertex buffers needed.
const char* kCopyVertex = R"(#version 410 core
out vec2 uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    uv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// uv runs from 0 to 1 over the target; uvScale shrinks it to the part of the texture that holds
// the picture.
const char* kCopyFragment = R"(#version 410 core
in vec2 uv;
uniform sampler2D src;
uniform vec2 uvScale;
out vec4 fragColor;
void main() { fragColor = texture(src, uv * uvScale); }
)";

GLuint CompileStage(GLenum type, const char* text, std::string& error) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {0};
        glGetShaderInfoLog(s, sizeof log - 1, nullptr, log);
        error = std::string("plain copy shader: ") + log;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

}  // namespace

PlainCopy::~PlainCopy() { release(); }

bool PlainCopy::init() {
    release();
    error_.clear();
    GLuint vs = CompileStage(GL_VERTEX_SHADER, kCopyVertex, error_);
    if (!vs) return false;
    GLuint fs = CompileStage(GL_FRAGMENT_SHADER, kCopyFragment, error_);
    if (!fs) {
        glDeleteShader(vs);
        return false;
    }
    GLuint prog = glCreateProgram();
    glAttachShader(prog, vs);
    glAttachShader(prog, fs);
    glLinkProgram(prog);
    // A linked program no longer needs its shader objects. Detached and then deleted, they are
    // freed here whether or not the link succeeded.
    glDetachShader(prog, vs);
    glDetachShader(prog, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {0};
        glGetProgramInfoLog(prog, sizeof log - 1, nullptr, log);
        error_ = std::string("plain copy link: ") + log;
        glDeleteProgram(prog);
        return false;
    }
    // Stored after the link check, so a failed init leaves the object empty and draw refuses to
    // run.
    program_ = prog;
    srcLoc_ = glGetUniformLocation(prog, "src");
    uvScaleLoc_ = glGetUniformLocation(prog, "uvScale");
    // A core profile draws only with a vertex array bound, even when, as here, the shader reads no
    // attributes.
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    vao_ = vao;
    return true;
}

bool PlainCopy::draw(const InputTexture& input, const HostFramebuffer& target) {
    if (!program_ || !input.id() || !target.fbo()) {
        error_ = "plain copy not ready";
        return false;
    }
    // SavedBindings does not cover the program, the vertex array and the viewport, so these are
    // saved by hand and put back after its scope has ended.
    GLint prevProgram = 0, prevVao = 0, prevViewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_CURRENT_PROGRAM, &prevProgram);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &prevVao);
    glGetIntegerv(GL_VIEWPORT, prevViewport);
    {
        SavedBindings saved;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.fbo());
        glViewport(0, 0, target.width(), target.height());
        glUseProgram(program_);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, input.id());
        glUniform1i(srcLoc_, 0);
        // A 640 x 480 picture in a 1024 x 512 texture gives 0.625 and 0.9375; without padding both
        // are 1.
        glUniform2f(uvScaleLoc_, static_cast<float>(input.width()) / static_cast<float>(input.hardwareWidth()),
                    static_cast<float>(input.height()) / static_cast<float>(input.hardwareHeight()));
        glBindVertexArray(vao_);
        // Vertices 0, 1 and 2 get uv (0,0), (2,0) and (0,2), hence positions (-1,-1), (3,-1) and
        // (-1,3). The triangle reaches past the screen, and what is left after clipping covers it
        // fully, with uv from 0 to 1.
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    glBindVertexArray(static_cast<GLuint>(prevVao));
    glUseProgram(static_cast<GLuint>(prevProgram));
    glViewport(prevViewport[0], prevViewport[1], prevViewport[2], prevViewport[3]);
    return true;
}

void PlainCopy::release() {
    if (vao_) {
        GLuint v = vao_;
        glDeleteVertexArrays(1, &v);
    }
    if (program_) glDeleteProgram(program_);
    vao_ = program_ = 0;
    srcLoc_ = uvScaleLoc_ = -1;
}

// --- GLStateSnapshot -------------------------------------------------------

GLStateSnapshot GLStateSnapshot::Capture() {
    GLStateSnapshot s;
    // Read first, because the draining that follows would lose it. Taking a snapshot therefore
    // also clears GL's error record.
    s.error = glGetError();
    DrainErrors();
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.readFramebuffer);
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.activeTexture);
    // The binding query answers for the active unit, so the loop steps through units 0 to 15, and
    // the unit recorded above is made active again afterwards.
    for (int i = 0; i < 16; ++i) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture2D[i]);
    }
    glActiveTexture(static_cast<GLenum>(s.activeTexture));
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.arrayBuffer);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &s.elementArrayBuffer);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertexArray);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clearColor);
    s.blend = glIsEnabled(GL_BLEND) == GL_TRUE;
    s.depthTest = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
    s.scissorTest = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
    s.stencilTest = glIsEnabled(GL_STENCIL_TEST) == GL_TRUE;
    DrainErrors();  // the snapshot itself must not leave an error behind
    return s;
}

// Compares this snapshot, taken before, with a later one and writes a line per difference as old
// -> new; an empty string means that nothing recorded has changed. A viewport or clear colour that
// differs in several components is still reported once, as a whole.
std::string GLStateSnapshot::diff(const GLStateSnapshot& after) const {
    std::ostringstream out;
    auto cmp = [&out](const char* what, auto a, auto b) {
        if (a != b) out << what << ": " << a << " -> " << b << "\n";
    };
    cmp("draw framebuffer", drawFramebuffer, after.drawFramebuffer);
    cmp("read framebuffer", readFramebuffer, after.readFramebuffer);
    for (int i = 0; i < 4; ++i) {
        if (viewport[i] != after.viewport[i]) {
            out << "viewport: (" << viewport[0] << ", " << viewport[1] << ", " << viewport[2] << ", " << viewport[3]
                << ") -> (" << after.viewport[0] << ", " << after.viewport[1] << ", " << after.viewport[2] << ", "
                << after.viewport[3] << ")\n";
            break;
        }
    }
    cmp("current program", program, after.program);
    if (activeTexture != after.activeTexture)
        out << "active texture unit: " << (activeTexture - GL_TEXTURE0) << " -> " << (after.activeTexture - GL_TEXTURE0)
            << "\n";
    for (int i = 0; i < 16; ++i) {
        if (texture2D[i] != after.texture2D[i])
            out << "texture 2D on unit " << i << ": " << texture2D[i] << " -> " << after.texture2D[i] << "\n";
    }
    cmp("array buffer", arrayBuffer, after.arrayBuffer);
    cmp("element array buffer", elementArrayBuffer, after.elementArrayBuffer);
    cmp("vertex array", vertexArray, after.vertexArray);
    for (int i = 0; i < 4; ++i) {
        if (clearColor[i] != after.clearColor[i]) {
            out << "clear colour: (" << clearColor[0] << ", " << clearColor[1] << ", " << clearColor[2] << ", "
                << clearColor[3] << ") -> (" << after.clearColor[0] << ", " << after.clearColor[1] << ", "
                << after.clearColor[2] << ", " << after.clearColor[3] << ")\n";
            break;
        }
    }
    cmp("blend enabled", blend, after.blend);
    cmp("depth test enabled", depthTest, after.depthTest);
    cmp("scissor test enabled", scissorTest, after.scissorTest);
    cmp("stencil test enabled", stencilTest, after.stencilTest);
    if (error != after.error) {
        // A stream of its own keeps std::hex from changing how out prints numbers.
        std::ostringstream e;
        e << "GL error: 0x" << std::hex << error << " -> 0x" << after.error << "\n";
        out << e.str();
    }
    return out.str();
}

}  // namespace host
