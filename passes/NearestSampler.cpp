/*
 * Makes and deletes the sampler in whichever context is current; no destructor frees it, so the
 * owner must call Release.
 */
#include "passes/NearestSampler.h"

namespace zyn {

bool NearestSampler::Create() {
    // A repeated Create would otherwise leak the earlier name.
    Release();
    glGenSamplers(1, &name_);
    if (!name_) return false;
    glSamplerParameteri(name_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(name_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(name_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(name_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return true;
}

void NearestSampler::Release() {
    if (name_) glDeleteSamplers(1, &name_);
    // Zero makes a second Release harmless.
    name_ = 0;
}

ScopedSamplerBinding::ScopedSamplerBinding(GLuint unit, GLuint sampler) : unit_(unit) {
    // The sampler binding query answers for the active unit.
    glActiveTexture(GL_TEXTURE0 + unit_);
    glGetIntegerv(GL_SAMPLER_BINDING, &previous_);
    glActiveTexture(GL_TEXTURE0);
    // Takes the plain unit index, whichever unit is active, so unit 0 can already be selected.
    glBindSampler(unit_, sampler);
}

ScopedSamplerBinding::~ScopedSamplerBinding() { glBindSampler(unit_, static_cast<GLuint>(previous_)); }

}  // namespace zyn
