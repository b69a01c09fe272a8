// Shader object: compiles and links a GL program from vertex, optional
// geometry and fragment texts, sharing identical programs per GL context
// through the program registry, with a per-program uniform-location cache.
#pragma once

#include <GL/glew.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace zyn {
struct ProgramEntry;
}

namespace ffglex {

class FFGLShader {
public:
    FFGLShader() = default;
    ~FFGLShader();
    FFGLShader(const FFGLShader&) = delete;
    FFGLShader& operator=(const FFGLShader&) = delete;

    bool Compile(const std::string& vertex, const std::string& fragment);
    bool Compile(const std::string& vertex, const std::string* geometry, const std::string* fragment);
    void FreeGLResources();

    bool IsReady() const { return program_ != 0; }
    GLuint GetGLID() const { return program_; }
    // The registry entry of the program in use, or null.
    zyn::ProgramEntry* SharedEntry() const { return shared_; }
    void Use() const { glUseProgram(program_); }

    GLint FindUniform(const char* name);
    void Set(const char* name, float v);
    void Set(const char* name, float x, float y);
    void Set(const char* name, float x, float y, float z);
    void Set(const char* name, float x, float y, float z, float w);
    void Set(const char* name, int v);
    void Set(const char* name, bool v) { Set(name, v ? 1 : 0); }

    // Programs compiled and linked by any shader object in this process
    // (a program taken from the registry does not count).
    static int LinkedProgramCount();

private:
    GLuint CompileStage(GLenum stage, const std::string& text, const char* errorPrefix);

    GLuint vertexShader_ = 0;
    GLuint geometryShader_ = 0;
    GLuint fragmentShader_ = 0;
    GLuint program_ = 0;
    std::vector<std::string> varyings_;  // never captured by this system
    zyn::ProgramEntry* shared_ = nullptr;
    std::unordered_map<std::string, GLint> uniforms_;
};

}  // namespace ffglex
