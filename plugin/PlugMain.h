// The plugin's identity, its registration and the dispatcher behind the
// exported plugMain entry point.
#pragma once

#include "ffgl/FFGLTypes.h"

class CFFGLPlugin;

namespace zyn {

using PluginFactory = ffgl::FFMixed (*)(CFFGLPlugin** instance);

// Identity record: the standard's information structure followed by its
// extended information structure, plus the factory.
struct PluginIdentity {
    ffgl::PluginInfoStruct info;
    ffgl::PluginExtendedInfoStruct extended;
    PluginFactory factory = nullptr;
    void (*initHook)() = nullptr;
    void (*deinitHook)() = nullptr;
};

struct RegistrationRecord {
    const char* id;
    const char* name;
    const char* description;
    const char* about;
    unsigned majorVersion;
    unsigned minorVersion;
    PluginFactory factory;
};

// Copies the record into the process's identity and publishes it.
void RegisterPlugin(const RegistrationRecord& record);
// Registers Zyn Glintcast ("K7M2"); run once when the module loads.
void RegisterGlintcast();
// The published identity, or null before registration.
const PluginIdentity* CurrentPlugin();
// The 16-byte name field read as text (at most 16 characters); empty when no
// plugin is registered.
const char* RegisteredName();

ffgl::FFMixed PlugMain(uint32_t code, ffgl::FFMixed input, void* instance);
void SetLogCallback(ffgl::LogCallbackFn callback);
ffgl::LogCallbackFn HostLogCallback();

// Whether the GL entry points are loaded (a failed load is tried again at
// the next instantiation); tests can see it.
bool GLLoaderReady();

}  // namespace zyn
