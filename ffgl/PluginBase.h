// Host-facing base classes of an FFGL plugin: the parameter information table
// the host queries (CFFGLPluginManager) and the per-instance host state with
// its virtual operations (CFFGLPlugin).
#pragma once

#include "ffgl/FFGLTypes.h"
#include "ffgl/RefusalTally.h"

#include <string>
#include <vector>

// Parameter information as the host sees it, one table per object.
class CFFGLPluginManager {
public:
    struct Element {
        std::string name;
        float value = 0.0f;
    };
    struct ParamInfo {
        std::string name;
        std::string displayName;
        uint32_t type = ffgl::FF_TYPE_STANDARD;
        std::vector<Element> elements;
        uint32_t usage = 0;
        bool visible = true;
        float min = 0.0f, max = 1.0f;
        float defaultValue = 0.0f;
        std::string defaultText;
        uint64_t pendingEvents = 0;
        std::string group;
    };

    CFFGLPluginManager() = default;
    virtual ~CFFGLPluginManager() = default;

    unsigned GetNumParams() const { return static_cast<unsigned>(params_.size()); }
    const ParamInfo* GetParamInfo(unsigned index) const { return index < params_.size() ? &params_[index] : nullptr; }
    ParamInfo* GetParamInfo(unsigned index) { return index < params_.size() ? &params_[index] : nullptr; }

    unsigned GetMinInputs() const { return minInputs_; }
    unsigned GetMaxInputs() const { return maxInputs_; }

protected:
    void SetMinInputs(unsigned n) { minInputs_ = n; }
    void SetMaxInputs(unsigned n) { maxInputs_ = n; }

    // Registers a float-valued parameter. The default is kept as declared.
    void SetParamInfo(unsigned index, const char* name, uint32_t type, float defaultValue);
    void SetParamInfo(unsigned index, const char* name, uint32_t type, const char* defaultText);
    void SetParamRange(unsigned index, float min, float max);
    void SetOptionParamInfo(unsigned index, const char* name, unsigned numElements, float defaultIndex);
    void SetParamElementInfo(unsigned index, unsigned element, const char* name, float value);
    void SetParamDisplayName(unsigned index, const std::string& displayName, bool raiseEvent);

private:
    ParamInfo& Slot(unsigned index);

    std::vector<ParamInfo> params_;
    unsigned minInputs_ = 1;
    unsigned maxInputs_ = 1;
};

// Per-instance host state and the operations the entry point dispatches to.
class CFFGLPlugin : public CFFGLPluginManager {
public:
    CFFGLPlugin() = default;
    ~CFFGLPlugin() override = default;

    virtual ffgl::FFMixed InitGL(const ffgl::FFGLViewportStruct* viewport) = 0;
    virtual ffgl::FFMixed DeInitGL() = 0;
    virtual char* GetParameterDisplay(unsigned index) = 0;
    virtual ffgl::FFMixed SetFloatParameter(unsigned index, float value) = 0;
    virtual ffgl::FFMixed SetTextParameter(unsigned index, const char* value) = 0;
    virtual float GetFloatParameter(unsigned index) = 0;
    virtual char* GetTextParameter(unsigned index) = 0;
    virtual ffgl::FFMixed ProcessOpenGL(ffgl::ProcessOpenGLStruct* pGL) = 0;
    virtual ffgl::FFMixed SetTime(double time);
    virtual void SetBeatInfo(float bpm, float barPhase);
    virtual void SetHostInfo(const char* name, const char* version);
    virtual void SetSampleRate(unsigned rate) = 0;
    virtual void ParameterEventHook() {}
    virtual ffgl::FFMixed GetInputStatus(unsigned index);
    virtual const char* GetShortName() { return nullptr; }
    virtual ffgl::FFMixed Connect();
    virtual ffgl::FFMixed Disconnect();
    virtual ffgl::FFMixed Resize(const ffgl::FFGLViewportStruct* viewport);

    bool IsConnected() const { return connected_; }
    void SetConnected(bool on) { connected_ = on; }
    const ffgl::FFGLViewportStruct& GetViewport() const { return viewport_; }
    double GetHostTime() const { return hostTime_; }
    float GetBpm() const { return bpm_; }
    float GetBarPhase() const { return barPhase_; }
    const std::string& GetHostName() const { return hostName_; }
    const std::string& GetHostVersion() const { return hostVersion_; }

    // The GL context the instance was made in: its GL objects live there and
    // nowhere else.
    void SetGLContext(void* context) { glContext_ = context; }
    void* GetGLContext() const { return glContext_; }
    // Calls refused because they came from another context (or none), and
    // when they were last logged.
    ffglex::RefusalTally& Refusals() { return refusals_; }

protected:
    ffgl::FFGLViewportStruct viewport_{0, 0, 0, 0};
    double hostTime_ = 0.0;
    float bpm_ = 120.0f;
    float barPhase_ = 0.0f;
    std::string hostName_;
    std::string hostVersion_;
    bool connected_ = false;
    void* glContext_ = nullptr;
    ffglex::RefusalTally refusals_;
};
