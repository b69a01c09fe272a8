#include "plugin/PlugMain.h"

#include "effects/glintcast/Quor_Glintcast.h"
#include "ffgl/PluginBase.h"
#include "ffgl/Scoped.h"
#include "framework/PerfLog.h"
#include "glres/TextureUnits.h"
#include "platform/Platform.h"

#include <GL/glew.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;
using ffgl::FFMixed;
using ffgl::MixedFromFloat;
using ffgl::MixedFromPointer;
using ffgl::MixedFromUInt;

namespace zyn {
namespace {

// FF_GET_INFO and FF_GET_EXTENDED_INFO hand out addresses inside this record, so it must stay in
// place while the host may hold them.
PluginIdentity gIdentity{};
bool gRegistered = false;
// Registration runs from a static initialiser of the module, possibly before
// this file's own globals are constructed: everything here is either
// constant-initialised or a function-local static.
std::string& DescriptionText() {
    static std::string text;
    return text;
}
std::string& AboutText() {
    static std::string text;
    return text;
}
// Owned here: Initialise creates it and Deinitialise deletes it. Names and default texts returned
// by PlugMain are reached through this object, so they must not be relied on after
// FF_DEINITIALISE.
CFFGLPlugin* gPrototype = nullptr;
// Turns true at the first successful load and is not reset, not even by Deinitialise, so later
// instantiations skip glewInit.
bool gLoaderReady = false;
ffgl::LogCallbackFn gLogCallback = nullptr;

FFMixed Fail() { return MixedFromUInt(FF_FAIL); }
FFMixed Success() { return MixedFromUInt(FF_SUCCESS); }

// Can be called repeatedly: an existing prototype is kept and the call succeeds, though an
// initHook, if set, runs again each time. The hook comes before the factory, so the prototype can
// depend on what it prepares.
FFMixed Initialise() {
    if (!gRegistered) return Fail();
    if (gIdentity.initHook) gIdentity.initHook();
    if (!gPrototype && gIdentity.factory) {
        CFFGLPlugin* p = nullptr;
        // On a failing status, an object the factory still left in p is deleted, and gPrototype
        // stays null so that a later call tries again.
        if (gIdentity.factory(&p).UIntValue == FF_SUCCESS) gPrototype = p;
        else delete p;
    }
    return gPrototype ? Success() : Fail();
}

// Succeeds without a prototype too, since deleting null does nothing. The prototype goes before
// deinitHook runs, the reverse of the order in Initialise. Host instances are not touched; they
// end with FF_DEINSTANTIATE_GL.
FFMixed Deinitialise() {
    if (!gRegistered) return Fail();
    delete gPrototype;
    gPrototype = nullptr;
    if (gIdentity.deinitHook) gIdentity.deinitHook();
    return Success();
}

// Builds the prototype on demand, so parameter queries work before FF_INITIALISE_V2 and again
// after FF_DEINITIALISE. The result is null when nothing is registered or the factory fails, and
// callers must check for that.
CFFGLPlugin* Prototype() {
    if (!gPrototype) Initialise();
    return gPrototype;
}

// Loads the GL entry points at the first instantiation that finds a usable
// context. A failure (no context current yet) is not kept: the next
// instantiation tries again, so one early call without a context does not
// disable the module for the rest of the process.
bool LoadGL() {
    if (!gLoaderReady) {
        glewExperimental = GL_TRUE;
        const GLenum result = glewInit();
#if defined(_WIN32) || defined(__EMSCRIPTEN__)
        gLoaderReady = result == GLEW_OK;
#else
        // GLEW's Linux build reports a missing GLX display after loading the
        // core entry points; under EGL that still is a working loader.
        gLoaderReady = (result == GLEW_OK || result == GLEW_ERROR_NO_GLX_DISPLAY) &&
                       glGetString(GL_VERSION) != nullptr;
#endif
        while (gLoaderReady && glGetError() != GL_NO_ERROR) {
        }
    }
    return gLoaderReady;
}

FFMixed Instantiate(const ffgl::FFGLViewportStruct* viewport) {
    if (!gRegistered || !viewport) return Fail();
    // An instance is made in the host's current GL context and keeps its GL
    // objects there: without one there is nothing to make them in.
    if (!platform::CurrentGLContext()) return Fail();
    CFFGLPlugin* proto = Prototype();
    if (!proto) return Fail();
    CFFGLPlugin* object = nullptr;
    if (!gIdentity.factory || gIdentity.factory(&object).UIntValue != FF_SUCCESS || !object) {
        delete object;
        return Fail();
    }
    for (unsigned i = 0; i < proto->GetNumParams(); ++i) {
        const auto* info = proto->GetParamInfo(i);
        FFMixed r = (info->type == ffgl::FF_TYPE_TEXT || info->type == ffgl::FF_TYPE_FILE)
                        ? object->SetTextParameter(i, info->defaultText.c_str())
                        : object->SetFloatParameter(i, info->defaultValue);
        if (r.UIntValue == FF_FAIL) {
            delete object;
            return Fail();
        }
    }
    if (!LoadGL()) {
        delete object;
        return Fail();
    }
    bool made;
    {
        ffglex::ScopedHostState keep(kUnitsBound);
        made = object->InitGL(viewport).UIntValue == FF_SUCCESS;
    }
    if (!made) {
        // InitGL releases its own partial resources on failure.
        delete object;
        return Fail();
    }
    return MixedFromPointer(object);
}

// Seconds of a monotonic clock, for spacing the refusal lines.
double MonotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Whether a GL call for `instance` comes from a context other than the one
// it was made in. Its object names mean nothing there, or name another
// instance's objects: such a call must not touch GL at all. Refusals are
// logged at most once a minute per instance, each line with the number of
// calls refused since the one before.
bool FromForeignContext(CFFGLPlugin& instance, const char* what) {
    const void* current = platform::CurrentGLContext();
    if (current == instance.GetGLContext()) return false;
    if (const uint64_t count = instance.Refusals().Note(MonotonicSeconds())) {
        std::string line = std::string(RegisteredName()) + ": " + what +
                           (current ? " asked from a GL context other than the instance's own"
                                    : " asked with no GL context current") +
                           " was refused; an instance works only in the context it was made in";
        if (count > 1) line += " (" + std::to_string(count) + " calls refused since the last such line)";
        platform::LogLine(line.c_str());
    }
    return true;
}

// Instances the host released while no GL context was current. GL calls do
// nothing then, so their objects would stay in their context for good: each
// waits here, and its GL release runs at the next call made with its own
// context current (whatever the code and the instance of that call).
// Never destroyed, like the program registry: a host may release from a
// destructor of its own at exit.
std::vector<CFFGLPlugin*>& PendingReleases() {
    alignas(std::vector<CFFGLPlugin*>) static unsigned char storage[sizeof(std::vector<CFFGLPlugin*>)];
    static auto* pending = new (storage) std::vector<CFFGLPlugin*>();
    return *pending;
}

// Releases the GL side of an instance in its own, current context, with the
// host's bindings kept, and destroys it.
void ReleaseInstance(CFFGLPlugin* instance) {
    {
        ffglex::ScopedHostState keep(kUnitsBound);
        instance->DeInitGL();
    }
    delete instance;
}

void FinishPendingReleases() {
    auto& pending = PendingReleases();
    if (pending.empty()) return;
    void* current = platform::CurrentGLContext();
    if (!current) return;
    std::vector<CFFGLPlugin*> due;
    for (auto it = pending.begin(); it != pending.end();) {
        if ((*it)->GetGLContext() == current) {
            due.push_back(*it);
            it = pending.erase(it);
        } else {
            ++it;
        }
    }
    if (pending.empty()) pending.shrink_to_fit();
    for (CFFGLPlugin* instance : due) ReleaseInstance(instance);
}

// For these types PlugMain reads the value as a character pointer; for the others it reads a
// float.
bool IsTextType(uint32_t type) { return type == ffgl::FF_TYPE_TEXT || type == ffgl::FF_TYPE_FILE; }

// Copies a text into a host buffer of the given size, without a terminator.
FFMixed CopyString(const ffgl::GetStringStruct* query, const std::string& text) {
    if (!query || query->stringStruct.maxToWrite == 0) return Fail();
    if (!query->stringStruct.address) return Fail();
    // The count includes the terminating zero, which is copied when there is room: 5 characters
    // into 32 bytes copy 6 bytes, while into 4 bytes they copy 4 characters and no zero.
    const std::size_t n = std::min<std::size_t>(text.size() + 1, query->stringStruct.maxToWrite);
    std::memcpy(query->stringStruct.address, text.c_str(), n);
    return Success();
}

}  // namespace

void RegisterPlugin(const RegistrationRecord& record) {
    PluginIdentity id{};
    id.info.APIMajorVersion = 2;
    id.info.APIMinorVersion = 1;
    // Stops after a zero so that a shorter id is not read past its end. A four-character id such
    // as "K7M2" fills the field and leaves no terminator.
    for (int i = 0; i < 4 && record.id; ++i) {
        id.info.PluginUniqueID[i] = record.id[i];
        if (record.id[i] == 0) break;
    }
    // Same rule for 16 bytes: "Zyn Glintcast" takes 13 and leaves zeros, while a name of 16 or
    // more characters is cut at 16 without a terminator. RegisteredName gives a terminated copy.
    for (int i = 0; i < 16 && record.name; ++i) {
        id.info.PluginName[i] = record.name[i];
        if (record.name[i] == 0) break;
    }
    id.info.PluginType = ffgl::FF_EFFECT;
    DescriptionText() = record.description ? record.description : "";
    AboutText() = record.about ? record.about : "";
    id.extended.PluginMajorVersion = record.majorVersion;
    id.extended.PluginMinorVersion = record.minorVersion;
    // Taken after the texts are assigned, since an assignment may move a string's storage.
    // Assigning either text again later would make the matching pointer stale.
    id.extended.Description = DescriptionText().c_str();
    id.extended.About = AboutText().c_str();
    id.extended.FreeFrameExtendedDataSize = 0;
    id.extended.FreeFrameExtendedDataBlock = nullptr;
    id.factory = record.factory;
    // The record is filled locally and copied in one step, and the flag follows, so a set flag
    // means a complete identity. Both hooks stay null here because RegistrationRecord carries
    // none.
    gIdentity = id;
    gRegistered = true;
    // The performance log names its lines after the registered plugin.
    perf::SetPluginNameSource(&RegisteredName);
}

void RegisterGlintcast() {
    static const RegistrationRecord record{
        "K7M2", "Zyn Glintcast", "", "", 1, 0,
        [](CFFGLPlugin** instance) -> FFMixed {
            *instance = new (std::nothrow) Quor_Glintcast();
            // The non-throwing new gives null when memory runs out, and that becomes FF_FAIL. On
            // success the caller of the factory owns the object.
            return MixedFromUInt(*instance ? FF_SUCCESS : FF_FAIL);
        }};
    RegisterPlugin(record);
}

const PluginIdentity* CurrentPlugin() { return gRegistered ? &gIdentity : nullptr; }

const char* RegisteredName() {
    // One byte more than the name field, so a full 16-character name is still terminated. The
    // buffer is shared: each call rewrites it and returns the same address.
    static char name[17];
    std::memset(name, 0, sizeof name);
    if (gRegistered) std::memcpy(name, gIdentity.info.PluginName, 16);
    return name;
}

bool GLLoaderReady() { return gLoaderReady; }

void SetLogCallback(ffgl::LogCallbackFn callback) { gLogCallback = callback; }
ffgl::LogCallbackFn HostLogCallback() { return gLogCallback; }

FFMixed PlugMain(uint32_t code, FFMixed input, void* instanceId) {
    auto* instance = static_cast<CFFGLPlugin*>(instanceId);
    FinishPendingReleases();
    switch (code) {
    case ffgl::FF_GET_INFO:
        return gRegistered ? MixedFromPointer(&gIdentity.info) : MixedFromPointer(nullptr);
    case ffgl::FF_DEINITIALISE:
        return Deinitialise();
    case ffgl::FF_GET_NUM_PARAMETERS: {
        CFFGLPlugin* p = Prototype();
        return p ? MixedFromUInt(p->GetNumParams()) : Fail();
    }
    case ffgl::FF_GET_PARAMETER_NAME: {
        CFFGLPlugin* p = Prototype();
        const auto* info = p ? p->GetParamInfo(input.UIntValue) : nullptr;
        return MixedFromPointer(info ? info->name.c_str() : nullptr);
    }
    case ffgl::FF_GET_PARAMETER_DEFAULT: {
        CFFGLPlugin* p = Prototype();
        const auto* info = p ? p->GetParamInfo(input.UIntValue) : nullptr;
        if (!info) return Fail();
        if (IsTextType(info->type)) return MixedFromPointer(info->defaultText.c_str());
        return MixedFromFloat(info->defaultValue);
    }
    case ffgl::FF_GET_PARAMETER_DISPLAY: {
        if (!instance) return Fail();
        const auto* info = instance->GetParamInfo(input.UIntValue);
        if (!info || IsTextType(info->type)) return Fail();
        char* text = instance->GetParameterDisplay(input.UIntValue);
        return text ? MixedFromPointer(text) : Fail();
    }
    case ffgl::FF_SET_PARAMETER: {
        if (!instance || !input.PointerValue) return Fail();
        const auto* set = static_cast<const ffgl::SetParameterStruct*>(input.PointerValue);
        CFFGLPlugin* p = Prototype();
        const auto* info = p ? p->GetParamInfo(set->ParameterNumber) : nullptr;
        if (info && IsTextType(info->type))
            return instance->SetTextParameter(set->ParameterNumber,
                                              static_cast<const char*>(set->NewParameterValue.PointerValue));
        return instance->SetFloatParameter(set->ParameterNumber, ffgl::FloatFromMixed(set->NewParameterValue));
    }
    case ffgl::FF_GET_PARAMETER: {
        if (!instance) return Fail();
        const auto* info = instance->GetParamInfo(input.UIntValue);
        if (!info) return Fail();
        if (IsTextType(info->type)) return MixedFromPointer(instance->GetTextParameter(input.UIntValue));
        return MixedFromFloat(instance->GetFloatParameter(input.UIntValue));
    }
    case ffgl::FF_GET_PLUGIN_CAPS:
        switch (input.UIntValue) {
        case ffgl::FF_CAP_SET_TIME:
        case ffgl::FF_CAP_MINIMUM_INPUT_FRAMES:
        case ffgl::FF_CAP_MAXIMUM_INPUT_FRAMES:
            return MixedFromUInt(1);
        default:
            return MixedFromUInt(0);
        }
    case ffgl::FF_GET_EXTENDED_INFO:
        return gRegistered ? MixedFromPointer(&gIdentity.extended) : MixedFromPointer(nullptr);
    case ffgl::FF_GET_PARAMETER_TYPE: {
        CFFGLPlugin* p = Prototype();
        const auto* info = p ? p->GetParamInfo(input.UIntValue) : nullptr;
        return info ? MixedFromUInt(info->type) : Fail();
    }
    case ffgl::FF_GET_INPUT_STATUS:
        return instance ? instance->GetInputStatus(input.UIntValue) : Fail();
    case ffgl::FF_PROCESS_OPENGL: {
        if (!instance || !input.PointerValue) return Fail();
        if (FromForeignContext(*instance, "a frame")) return Fail();
        if (!instance->IsConnected()) instance->SetConnected(true);
        ffglex::ScopedHostState keep(kUnitsBound);
        return instance->ProcessOpenGL(static_cast<ffgl::ProcessOpenGLStruct*>(input.PointerValue));
    }
    case ffgl::FF_INSTANTIATE_GL:
        return Instantiate(static_cast<const ffgl::FFGLViewportStruct*>(input.PointerValue));
    case ffgl::FF_DEINSTANTIATE_GL: {
        if (!instance) return Fail();
        // Released from another context, its GL names would free that
        // context's objects: the instance stays, for a release from its own
        // context. With no context current GL calls do nothing, and a host
        // shutting down may release that way: the instance is gone for the
        // host, and its GL objects go at the next call in its context.
        const bool noContext = platform::CurrentGLContext() == nullptr;
        if (!noContext && FromForeignContext(*instance, "a release")) return Fail();
        if (instance->IsConnected()) instance->Disconnect();
        if (noContext) {
            PendingReleases().push_back(instance);
            return Success();
        }
        ReleaseInstance(instance);
        return Success();
    }
    case ffgl::FF_SET_TIME:
        if (!instance || !input.PointerValue) return Fail();
        return instance->SetTime(*static_cast<const double*>(input.PointerValue));
    case ffgl::FF_CONNECT:
        return instance ? instance->Connect() : Fail();
    case ffgl::FF_DISCONNECT:
        return instance ? instance->Disconnect() : Fail();
    case ffgl::FF_RESIZE:
        if (!instance) return Fail();
        return instance->Resize(static_cast<const ffgl::FFGLViewportStruct*>(input.PointerValue));
    case ffgl::FF_GET_NUM_PARAMETER_ELEMENTS: {
        CFFGLPlugin* p = Prototype();
        const auto* info = p ? p->GetParamInfo(input.UIntValue) : nullptr;
        if (!info) return Fail();
        return MixedFromUInt(info->type == ffgl::FF_TYPE_OPTION ? static_cast<uint32_t>(info->elements.size()) : 1u);
    }
    case ffgl::FF_GET_PARAMETER_USAGE: {
        CFFGLPlugin* p = Prototype();
        const auto* info = p ? p->GetParamInfo(input.UIntValue) : nullptr;
        return info ? MixedFromUInt(info->usage) : Fail();
    }
    case ffgl::FF_GET_PLUGIN_SHORT_NAME:
        return MixedFromPointer(nullptr);
    case ffgl::FF_INITIALISE_V2:
        return Initialise();
    case ffgl::FF_GET_PARAMETER_ELEMENT_NAME: {
        const auto* q = static_cast<const ffgl::GetParameterElementNameStruct*>(input.PointerValue);
        CFFGLPlugin* p = Prototype();
        const auto* info = (q && p) ? p->GetParamInfo(q->ParameterNumber) : nullptr;
        if (!info || q->ElementNumber >= info->elements.size()) return MixedFromPointer(nullptr);
        return MixedFromPointer(info->elements[q->ElementNumber].name.c_str());
    }
    case ffgl::FF_GET_PARAMETER_ELEMENT_DEFAULT: {
        const auto* q = static_cast<const ffgl::GetParameterElementValueStruct*>(input.PointerValue);
        CFFGLPlugin* p = Prototype();
        const auto* info = (q && p) ? p->GetParamInfo(q->ParameterNumber) : nullptr;
        if (!info || q->ElementNumber >= info->elements.size()) return Fail();
        return MixedFromFloat(info->elements[q->ElementNumber].value);
    }
    case ffgl::FF_SET_PARAMETER_ELEMENT_VALUE: {
        const auto* q = static_cast<const ffgl::SetParameterElementValueStruct*>(input.PointerValue);
        auto* info = (q && instance) ? instance->GetParamInfo(q->ParameterNumber) : nullptr;
        if (!info || q->ElementNumber >= info->elements.size()) return Fail();
        info->elements[q->ElementNumber].value = ffgl::FloatFromMixed(q->NewParameterValue);
        return Success();
    }
    case ffgl::FF_SET_BEAT_INFO: {
        if (!instance || !input.PointerValue) return Fail();
        const auto* beat = static_cast<const ffgl::SetBeatinfoStruct*>(input.PointerValue);
        instance->SetBeatInfo(beat->bpm, beat->barPhase);
        return Success();
    }
    case ffgl::FF_SET_HOST_INFO: {
        if (!instance || !input.PointerValue) return Fail();
        const auto* info = static_cast<const ffgl::SetHostinfoStruct*>(input.PointerValue);
        instance->SetHostInfo(info->name, info->version);
        return Success();
    }
    case ffgl::FF_SET_SAMPLE_RATE:
        if (!instance) return Fail();
        instance->SetSampleRate(input.UIntValue);
        return Success();
    case ffgl::FF_GET_RANGE: {
        auto* q = static_cast<ffgl::GetRangeStruct*>(input.PointerValue);
        if (!q) return Fail();
        CFFGLPlugin* p = Prototype();
        const auto* info = p ? p->GetParamInfo(q->parameterNumber) : nullptr;
        q->range.min = info ? info->min : 0.0f;
        q->range.max = info ? info->max : 1.0f;
        return Success();
    }
    case ffgl::FF_GET_THUMBNAIL: {
        auto* q = static_cast<ffgl::GetThumbnailStruct*>(input.PointerValue);
        if (q) q->width = q->height = 0;
        return Fail();
    }
    case ffgl::FF_GET_NUM_FILE_PARAMETER_EXTENSIONS:
        return MixedFromUInt(0);
    case ffgl::FF_GET_FILE_PARAMETER_EXTENSION:
        return MixedFromPointer(nullptr);
    case ffgl::FF_GET_PRAMETER_VISIBILITY: {
        CFFGLPlugin* table = instance ? instance : Prototype();
        const auto* info = table ? table->GetParamInfo(input.UIntValue) : nullptr;
        return info ? MixedFromUInt(info->visible ? 1u : 0u) : Fail();
    }
    case ffgl::FF_GET_PARAMETER_EVENTS: {
        auto* q = static_cast<ffgl::GetParamEventsStruct*>(input.PointerValue);
        if (!instance || !q) return Fail();
        instance->ParameterEventHook();
        uint32_t written = 0;
        for (unsigned i = 0; i < instance->GetNumParams(); ++i) {
            auto* info = instance->GetParamInfo(i);
            if (!info->pendingEvents) continue;
            if (q->events) {
                if (written >= q->numEvents) break;
                q->events[written] = ffgl::ParamEventStruct{i, info->pendingEvents};
                info->pendingEvents = 0;
            }
            ++written;
        }
        q->numEvents = written;
        return Success();
    }
    case ffgl::FF_GET_NUM_ELEMENT_SEPARATORS:
        return MixedFromUInt(0);
    case ffgl::FF_GET_SEPARATOR_ELEMENT_INDEX:
        return Fail();
    case ffgl::FF_ENABLE_PLUGIN_CAP:
        return Fail();
    case ffgl::FF_GET_PARAMETER_GROUP: {
        const auto* q = static_cast<const ffgl::GetStringStruct*>(input.PointerValue);
        if (!q || q->stringStruct.maxToWrite == 0) return Fail();
        CFFGLPlugin* p = Prototype();
        if (!p) return Fail();
        const auto* info = p->GetParamInfo(q->parameterNumber);
        return CopyString(q, info ? info->group : std::string());
    }
    case ffgl::FF_GET_PARAMETER_DISPLAY_NAME: {
        const auto* q = static_cast<const ffgl::GetStringStruct*>(input.PointerValue);
        if (!instance || !q || q->stringStruct.maxToWrite == 0) return Fail();
        const auto* info = instance->GetParamInfo(q->parameterNumber);
        if (!info) return Fail();
        return CopyString(q, info->displayName);
    }
    default:
        return Fail();
    }
}

}  // namespace zyn
