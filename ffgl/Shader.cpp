/*
 * Builds GL programs from shader texts, or takes a finished one from the per-context registry when
 * the same texts were linked before. Compile first drops what the object holds, then asks the
 * registry, and only on a miss compiles the stages, links them and registers the result. Uniform
 * values then go through a name-to-location cache that is emptied whenever the program changes.
 * The calls need a current GL context, and the Set overloads write to the bound program, so Use
 * comes before them.
 */
#include "ffgl/Shader.h"

#include "platform/Platform.h"
#include "ffgl/GlslVersion.h"
#include "ffgl/ProgramRegistry.h"

#include <atomic>
#include <string>

namespace ffglex {
namespace {
// Shared by all shader objects in the process; atomic, so links on different threads are not lost
// from the count.
std::atomic<int> gLinked{0};
}

FFGLShader::~FFGLShader() { FreeGLResources(); }

int FFGLShader::LinkedProgramCount() { return gLinked.load(); }

bool FFGLShader::Compile(const std::string& vertex, const std::string& fragment) {
    return Compile(vertex, nullptr, &fragment);
}

GLuint FFGLShader::CompileStage(GLenum stage, const std::string& text, const char* errorPrefix) {
    GLuint shader = glCreateShader(stage);
    if (!shader) return 0;
    // The texts are desktop GLSL; an ES context gets them in its own terms.
    const std::string source = ContextIsES() ? GlslForES(text) : text;
    const char* src = source.c_str();
    GLint len = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &src, &len);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        // The driver's whole log: a long list of errors is not cut short.
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        // The reported length includes the terminator. At least one byte is kept, so a reported
        // length of 0 still gives GL a valid buffer.
        std::string log(static_cast<size_t>(length > 0 ? length : 1), '\0');
        glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, &log[0]);
        log.resize(std::char_traits<char>::length(log.c_str()));
        platform::LogLine((std::string(errorPrefix) + log).c_str());
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

bool FFGLShader::Compile(const std::string& vertex, const std::string* geometry, const std::string* fragment) {
    const bool noFragment = !fragment || fragment->empty();
    if (vertex.empty() || (noFragment && varyings_.empty())) return false;
    // Reached only after the texts pass the check above: a rejected call leaves the previous
    // program usable, while a failed compile does not.
    FreeGLResources();

    std::vector<const char*> names;
    for (const auto& v : varyings_) names.push_back(v.c_str());
    // The key uses the texts as given, before any ES translation, and a missing stage counts as an
    // empty text.
    std::string key = zyn::programs::MakeKey(vertex, geometry ? *geometry : std::string(),
                                              fragment ? *fragment : std::string(), names.data(), names.size());
    void* context = platform::CurrentGLContext();
    // On a hit no stage is compiled and the link count stays as it is.
    if (zyn::ProgramEntry* e = zyn::programs::Acquire(context, key)) {
        shared_ = e;
        program_ = e->program;
        uniforms_.clear();
        return true;
    }

    // Every given stage is compiled, so one attempt logs the errors of all of them.
    vertexShader_ = CompileStage(GL_VERTEX_SHADER, vertex, "Vertex Shader error: ");
    bool ok = vertexShader_ != 0;
    if (geometry) {
        geometryShader_ = CompileStage(GL_GEOMETRY_SHADER, *geometry, "Geometry Shader error: ");
        ok = ok && geometryShader_ != 0;
    }
    if (fragment) {
        fragmentShader_ = CompileStage(GL_FRAGMENT_SHADER, *fragment, "Fragment Shader error: ");
        ok = ok && fragmentShader_ != 0;
    }
    if (ok) {
        program_ = glCreateProgram();
        ok = program_ != 0;
    }
    if (ok) {
        glAttachShader(program_, vertexShader_);
        if (geometryShader_) glAttachShader(program_, geometryShader_);
        if (fragmentShader_) glAttachShader(program_, fragmentShader_);
        // GL takes the captured varyings into account at link time, so they must be named before
        // glLinkProgram.
        if (!names.empty())
            glTransformFeedbackVaryings(program_, static_cast<GLsizei>(names.size()), names.data(),
                                        GL_INTERLEAVED_ATTRIBS);
        glLinkProgram(program_);
        GLint linked = GL_FALSE;
        glGetProgramiv(program_, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) {
            // At most 1023 characters and the terminator.
            char log[1024] = {0};
            glGetProgramInfoLog(program_, sizeof log, nullptr, log);
            platform::LogLine((std::string("Fragment Shader error: ") + log).c_str());
            ok = false;
        }
    }
    if (!ok) {
        // Also clears up a partial build, such as a vertex stage that compiled beside a fragment
        // stage that did not.
        FreeGLResources();
        return false;
    }
    ++gLinked;
    // The linked program no longer needs its stage objects. Detaching comes first, because GL
    // keeps a deleted shader alive while it is attached.
    for (GLuint* s : {&vertexShader_, &geometryShader_, &fragmentShader_}) {
        if (*s) {
            glDetachShader(program_, *s);
            glDeleteShader(*s);
            *s = 0;
        }
    }
    shared_ = zyn::programs::Register(context, std::move(key), program_);
    uniforms_.clear();
    return true;
}

void FFGLShader::FreeGLResources() {
    // A registered program is given back, not deleted, since other objects may use it; zeroing
    // program_ makes the glDeleteProgram below skip it.
    if (shared_) {
        zyn::ProgramEntry* e = shared_;
        shared_ = nullptr;
        zyn::programs::Release(e);
        program_ = 0;
    }
    for (GLuint* s : {&vertexShader_, &geometryShader_, &fragmentShader_}) {
        if (*s) {
            glDeleteShader(*s);
            *s = 0;
        }
    }
    if (program_) {
        glDeleteProgram(program_);
        program_ = 0;
    }
    uniforms_.clear();
}

// A result of -1 is cached too, so a name the program lacks costs one GL query, not one per frame.
GLint FFGLShader::FindUniform(const char* name) {
    auto it = uniforms_.find(name);
    if (it != uniforms_.end()) return it->second;
    GLint loc = program_ ? glGetUniformLocation(program_, name) : -1;
    uniforms_.emplace(name, loc);
    return loc;
}

void FFGLShader::Set(const char* name, float v) {
    GLint loc = FindUniform(name);
    if (loc >= 0) glUniform1f(loc, v);
}
void FFGLShader::Set(const char* name, float x, float y) {
    GLint loc = FindUniform(name);
    if (loc >= 0) glUniform2f(loc, x, y);
}
void FFGLShader::Set(const char* name, float x, float y, float z) {
    GLint loc = FindUniform(name);
    if (loc >= 0) glUniform3f(loc, x, y, z);
}
void FFGLShader::Set(const char* name, float x, float y, float z, float w) {
    GLint loc = FindUniform(name);
    if (loc >= 0) glUniform4f(loc, x, y, z, w);
}
void FFGLShader::Set(const char* name, int v) {
    GLint loc = FindUniform(name);
    if (loc >= 0) glUniform1i(loc, v);
}

}  // namespace ffglex
