// Test shim around the GL query entry points. It replaces GLEW's function
// pointers for the query calls with wrappers that count every call, forward it
// to the driver, and, in fake mode, answer availability and results from a
// fake GPU clock that the test advances. The code under test calls GL through
// the same GLEW pointers, so every query call it makes goes through here.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <map>
#include <set>

namespace perftest {

class GlQueryShim {
public:
    // Counts of calls since Install() (or the last ResetCounts()).
    int genQueries = 0;
    int deleteQueries = 0;
    int queryCounter = 0;
    int beginQuery = 0;
    int endQuery = 0;
    int getQueryObject = 0;

    // Fake mode: results come from gpuNowNs instead of the driver.
    bool fake = false;
    bool available = true;   // what a result-available poll answers in fake mode
    uint64_t gpuNowNs = 0;   // the fake GPU clock

    // Every query name handed out by glGenQueries since Install().
    std::set<GLuint> names;

    int Total() const {
        return genQueries + deleteQueries + queryCounter + beginQuery + endQuery + getQueryObject;
    }
    void ResetCounts() { genQueries = deleteQueries = queryCounter = beginQuery = endQuery = getQueryObject = 0; }

    void Install() {
        Self() = this;
        realGen_ = __glewGenQueries;
        realDelete_ = __glewDeleteQueries;
        realCounter_ = __glewQueryCounter;
        realBegin_ = __glewBeginQuery;
        realEnd_ = __glewEndQuery;
        realGetiv_ = __glewGetQueryObjectiv;
        realGetui64v_ = __glewGetQueryObjectui64v;
        __glewGenQueries = &Gen;
        __glewDeleteQueries = &Delete;
        __glewQueryCounter = &Counter;
        __glewBeginQuery = &Begin;
        __glewEndQuery = &End;
        __glewGetQueryObjectiv = &Getiv;
        __glewGetQueryObjectui64v = &Getui64v;
        installed_ = true;
    }

    void Uninstall() {
        if (!installed_) return;
        __glewGenQueries = realGen_;
        __glewDeleteQueries = realDelete_;
        __glewQueryCounter = realCounter_;
        __glewBeginQuery = realBegin_;
        __glewEndQuery = realEnd_;
        __glewGetQueryObjectiv = realGetiv_;
        __glewGetQueryObjectui64v = realGetui64v_;
        installed_ = false;
        Self() = nullptr;
    }

    ~GlQueryShim() { Uninstall(); }

private:
    static GlQueryShim*& Self() {
        static GlQueryShim* self = nullptr;
        return self;
    }

    static void GLAPIENTRY Gen(GLsizei n, GLuint* ids) {
        GlQueryShim& s = *Self();
        ++s.genQueries;
        s.realGen_(n, ids);
        for (GLsizei i = 0; i < n; ++i) s.names.insert(ids[i]);
    }
    static void GLAPIENTRY Delete(GLsizei n, const GLuint* ids) {
        GlQueryShim& s = *Self();
        ++s.deleteQueries;
        s.realDelete_(n, ids);
    }
    static void GLAPIENTRY Counter(GLuint id, GLenum target) {
        GlQueryShim& s = *Self();
        ++s.queryCounter;
        s.results_[id] = s.gpuNowNs;
        s.realCounter_(id, target);
    }
    static void GLAPIENTRY Begin(GLenum target, GLuint id) {
        GlQueryShim& s = *Self();
        ++s.beginQuery;
        s.beganAt_[id] = s.gpuNowNs;
        s.open_ = id;
        s.realBegin_(target, id);
    }
    static void GLAPIENTRY End(GLenum target) {
        GlQueryShim& s = *Self();
        ++s.endQuery;
        s.results_[s.open_] = s.gpuNowNs - s.beganAt_[s.open_];
        s.realEnd_(target);
    }
    static void GLAPIENTRY Getiv(GLuint id, GLenum pname, GLint* params) {
        GlQueryShim& s = *Self();
        ++s.getQueryObject;
        if (s.fake && pname == GL_QUERY_RESULT_AVAILABLE) {
            *params = s.available ? GL_TRUE : GL_FALSE;
            return;
        }
        s.realGetiv_(id, pname, params);
    }
    static void GLAPIENTRY Getui64v(GLuint id, GLenum pname, GLuint64* params) {
        GlQueryShim& s = *Self();
        ++s.getQueryObject;
        if (s.fake && pname == GL_QUERY_RESULT) {
            *params = s.results_[id];
            return;
        }
        s.realGetui64v_(id, pname, params);
    }

    bool installed_ = false;
    GLuint open_ = 0;
    std::map<GLuint, uint64_t> results_;  // timestamp or elapsed time per query name
    std::map<GLuint, uint64_t> beganAt_;
    PFNGLGENQUERIESPROC realGen_ = nullptr;
    PFNGLDELETEQUERIESPROC realDelete_ = nullptr;
    PFNGLQUERYCOUNTERPROC realCounter_ = nullptr;
    PFNGLBEGINQUERYPROC realBegin_ = nullptr;
    PFNGLENDQUERYPROC realEnd_ = nullptr;
    PFNGLGETQUERYOBJECTIVPROC realGetiv_ = nullptr;
    PFNGLGETQUERYOBJECTUI64VPROC realGetui64v_ = nullptr;
};

}  // namespace perftest
