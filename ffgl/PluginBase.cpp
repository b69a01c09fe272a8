/*
 * Fills the parameter table that a host queries and keeps the state a host hands to an instance.
 * The setters reach their entry through Slot, which grows the table on demand, so parameters may
 * be registered in any order. An option has to be declared before its elements are named, because
 * the declaration resets the element list. The host state setters merely store what they are given
 * for later frames, and null strings become empty ones.
 */
#include "ffgl/PluginBase.h"

// Skipped indices get default entries: asking for index 3 in an empty table creates 0 to 3. The
// reference is valid only until the next growth, which may move the entries.
CFFGLPluginManager::ParamInfo& CFFGLPluginManager::Slot(unsigned index) {
    if (index >= params_.size()) params_.resize(index + 1);
    return params_[index];
}

void CFFGLPluginManager::SetParamInfo(unsigned index, const char* name, uint32_t type, float defaultValue) {
    ParamInfo& p = Slot(index);
    p.name = name ? name : "";
    p.type = type;
    p.defaultValue = defaultValue;
}

// Leaves defaultValue alone, as a text has no float default.
void CFFGLPluginManager::SetParamInfo(unsigned index, const char* name, uint32_t type, const char* defaultText) {
    ParamInfo& p = Slot(index);
    p.name = name ? name : "";
    p.type = type;
    p.defaultText = defaultText ? defaultText : "";
}

void CFFGLPluginManager::SetParamRange(unsigned index, float min, float max) {
    ParamInfo& p = Slot(index);
    p.min = min;
    p.max = max;
}

void CFFGLPluginManager::SetOptionParamInfo(unsigned index, const char* name, unsigned numElements,
                                            float defaultIndex) {
    ParamInfo& p = Slot(index);
    p.name = name ? name : "";
    p.type = ffgl::FF_TYPE_OPTION;
    p.defaultValue = defaultIndex;
    // Replaces any earlier elements with blank ones, so names set before this call are lost.
    p.elements.assign(numElements, Element{});
}

void CFFGLPluginManager::SetParamElementInfo(unsigned index, unsigned element, const char* name, float value) {
    ParamInfo& p = Slot(index);
    // Growing keeps the elements already named.
    if (element >= p.elements.size()) p.elements.resize(element + 1);
    p.elements[element].name = name ? name : "";
    p.elements[element].value = value;
}

void CFFGLPluginManager::SetParamDisplayName(unsigned index, const std::string& displayName, bool raiseEvent) {
    ParamInfo& p = Slot(index);
    p.displayName = displayName;
    // Added with OR, so an event that is still pending is not lost.
    if (raiseEvent) p.pendingEvents |= ffgl::FF_EVENT_FLAG_DISPLAY_NAME;
}

ffgl::FFMixed CFFGLPlugin::SetTime(double time) {
    hostTime_ = time;
    return ffgl::MixedFromUInt(ffgl::FF_SUCCESS);
}

void CFFGLPlugin::SetBeatInfo(float bpm, float barPhase) {
    bpm_ = bpm;
    barPhase_ = barPhase;
}

void CFFGLPlugin::SetHostInfo(const char* name, const char* version) {
    hostName_ = name ? name : "";
    hostVersion_ = version ? version : "";
}

// With the default maximum of one input, index 0 answers 1 and index 1 answers FF_FAIL.
ffgl::FFMixed CFFGLPlugin::GetInputStatus(unsigned index) {
    return ffgl::MixedFromUInt(index < GetMaxInputs() ? 1u : ffgl::FF_FAIL);
}

ffgl::FFMixed CFFGLPlugin::Connect() {
    connected_ = true;
    return ffgl::MixedFromUInt(ffgl::FF_SUCCESS);
}

ffgl::FFMixed CFFGLPlugin::Disconnect() {
    connected_ = false;
    return ffgl::MixedFromUInt(ffgl::FF_SUCCESS);
}

ffgl::FFMixed CFFGLPlugin::Resize(const ffgl::FFGLViewportStruct* viewport) {
    // A null viewport keeps the last known size.
    if (viewport) viewport_ = *viewport;
    return ffgl::MixedFromUInt(ffgl::FF_SUCCESS);
}
