// Loading an FFGL module and the instance-free calls of the host.
#include "host/Host.h"
#include "host/ModuleFile.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>

namespace host {
namespace {

using ffgl::FFMixed;

// Loads an effect library, looks up its entry points and wraps the instance-free calls, plus the
// parameter calls that take an instance identifier. Requests pass through Module::call(), which
// answers FF_FAIL when nothing is loaded or the module throws; the typed wrappers pack the input
// and turn the answer into a number, text or record. Texts logged by modules go into one
// process-wide list guarded by a mutex. load() must succeed before the other calls can reach a
// module, and unload() ends the use of its pointers.
std::mutex& LogMutex() {
    static std::mutex m;
    return m;
}
std::vector<std::string>& LogMessages() {
    // Created on first use, so it exists however early a module logs. Callers hold LogMutex()
    // while they touch the returned reference.
    static std::vector<std::string> messages;
    return messages;
}

void FFGL_CALL RecordLog(const char* message) {
    // The list is shared by all loaded modules and a callback may arrive on any thread, hence the
    // lock around the append.
    std::lock_guard<std::mutex> lock(LogMutex());
    LogMessages().emplace_back(message ? message : "");
}

// Reads a zero-terminated text answered by a module, bounded so that a
// missing terminator cannot run away.
std::string BoundedText(const char* p, std::size_t limit = 4096) {
    // The limit is tested before the byte is read, so a text without a terminator is cut at 4096
    // characters and nothing beyond them is touched.
    std::size_t n = 0;
    while (n < limit && p[n] != '\0') ++n;
    return std::string(p, n);
}

// A pointer answer that failed: null, or FF_FAIL in place of a pointer.
bool ValidPointer(FFMixed r) {
    return r.PointerValue != nullptr && reinterpret_cast<uintptr_t>(r.PointerValue) != ffgl::FF_FAIL;
}

#if defined(_WIN32)
std::string LastErrorText() {
    // Read before anything else, since later system calls can overwrite the thread's error code.
    DWORD code = GetLastError();
    char* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, which
    // is why the pointer's own address is passed and LocalFree is needed below. If no text is
    // found, buffer stays null and the code is shown instead, for example "error 126".
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string text = buffer ? buffer : ("error " + std::to_string(code));
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}
#endif

}  // namespace

int LogRecord::Count() {
    std::lock_guard<std::mutex> lock(LogMutex());
    return static_cast<int>(LogMessages().size());
}

std::vector<std::string> LogRecord::Messages() {
    std::lock_guard<std::mutex> lock(LogMutex());
    // The copy is made while the lock is still held, so the caller can walk its list while modules
    // go on logging.
    return LogMessages();
}

void LogRecord::Reset() {
    std::lock_guard<std::mutex> lock(LogMutex());
    LogMessages().clear();
}

Module::~Module() { unload(); }

bool Module::load(const std::string& path) {
    // Releases the previous module even if the new path then turns out to be unusable; after a
    // failed load() nothing is loaded.
    unload();
    path_ = path;
    error_.clear();
    // A file cut short would be mapped as it is and crash the process on the
    // first page past its end: refused here, before the loader sees it.
    if (const std::string problem = ModuleFileProblem(path); !problem.empty()) {
        error_ = "cannot load module '" + path + "': " + problem;
        return false;
    }
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h) {
        error_ = "cannot load module '" + path + "': " + LastErrorText();
        return false;
    }
    void* pm = reinterpret_cast<void*>(GetProcAddress(h, "plugMain"));
    void* slc = reinterpret_cast<void*>(GetProcAddress(h, "SetLogCallback"));
    handle_ = h;
#else
    // Discards any older error text, so that the message read after a failed dlopen belongs to
    // this attempt.
    dlerror();
    // RTLD_NOW resolves the functions at once, so a missing one fails here rather than in the
    // middle of a frame. RTLD_LOCAL keeps the module's symbols out of the lookup for libraries
    // loaded later, which matters because each module exports the same names.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        error_ = "cannot load module '" + path + "': " + (why ? why : "unknown error");
        return false;
    }
    void* pm = dlsym(h, "plugMain");
    void* slc = dlsym(h, "SetLogCallback");
    // Stored before plugMain is checked, so that unload() can close the library when the export is
    // missing.
    handle_ = h;
#endif
    if (!pm) {
        error_ = "module '" + path + "' does not export plugMain";
        unload();
        path_ = path;
        return false;
    }
    // Function pointers travel through void* (POSIX guarantees this works).
    std::memcpy(&plugMain_, &pm, sizeof pm);
    if (slc) {
        std::memcpy(&setLogCallback_, &slc, sizeof slc);
        // Registered during loading, so messages sent from initialise() onwards are already
        // recorded.
        setLogCallback_(&RecordLog);
    }
    return true;
}

// Can be called repeatedly, as the handle is reset after closing. It does not send the
// de-initialise call: the caller does that first, after releasing the instances. Records obtained
// from info() or extendedInfo() must not be used afterwards. error_ is left alone, which load()
// relies on when plugMain is missing.
void Module::unload() {
    if (handle_) {
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(handle_));
#else
        dlclose(handle_);
#endif
    }
    handle_ = nullptr;
    plugMain_ = nullptr;
    setLogCallback_ = nullptr;
}

// Const because only the mutable error_ changes. A successful call does not clear error_, so its
// text may stem from an earlier call.
FFMixed Module::call(uint32_t code, FFMixed input, void* instance) const {
    if (!plugMain_) {
        error_ = "no module loaded";
        return ffgl::MixedFromUInt(ffgl::FF_FAIL);
    }
    try {
        return plugMain_(code, input, instance);
    } catch (const std::exception& e) {
        error_ = "plugMain(" + std::to_string(code) + ") threw: " + e.what();
    } catch (...) {
        error_ = "plugMain(" + std::to_string(code) + ") threw an unknown exception";
    }
    return ffgl::MixedFromUInt(ffgl::FF_FAIL);
}

uint32_t Module::callUInt(uint32_t code, uint32_t input, void* instance) const {
    return call(code, ffgl::MixedFromUInt(input), instance).UIntValue;
}

uint32_t Module::callPtr(uint32_t code, const void* input, void* instance) const {
    return call(code, ffgl::MixedFromPointer(input), instance).UIntValue;
}

bool Module::initialise() { return callUInt(ffgl::FF_INITIALISE_V2) == ffgl::FF_SUCCESS; }

bool Module::deinitialise() { return callUInt(ffgl::FF_DEINITIALISE) == ffgl::FF_SUCCESS; }

const ffgl::PluginInfoStruct* Module::info() const {
    // Returns before call() is reached, so asking without a module leaves error() as it was.
    if (!loaded()) return nullptr;
    FFMixed r = call(ffgl::FF_GET_INFO, ffgl::MixedFromUInt(0), nullptr);
    if (!ValidPointer(r)) return nullptr;
    return static_cast<const ffgl::PluginInfoStruct*>(r.PointerValue);
}

std::string Module::pluginName() const {
    const ffgl::PluginInfoStruct* i = info();
    if (!i) return std::string();
    const char* name = i->PluginName;
    // If the name fills the whole field, find() returns the end of the field and all its
    // characters are taken; a shorter name stops at its first zero byte.
    return std::string(name, std::find(name, name + sizeof i->PluginName, '\0'));
}

const ffgl::PluginExtendedInfoStruct* Module::extendedInfo() const {
    if (!loaded()) return nullptr;
    FFMixed r = call(ffgl::FF_GET_EXTENDED_INFO, ffgl::MixedFromUInt(0), nullptr);
    if (!ValidPointer(r)) return nullptr;
    return static_cast<const ffgl::PluginExtendedInfoStruct*>(r.PointerValue);
}

uint32_t Module::capability(uint32_t capabilityCode) const {
    return callUInt(ffgl::FF_GET_PLUGIN_CAPS, capabilityCode);
}

uint32_t Module::parameterCount() const { return callUInt(ffgl::FF_GET_NUM_PARAMETERS); }

std::optional<std::string> Module::parameterName(uint32_t index) const {
    if (!loaded()) return std::nullopt;
    FFMixed r = call(ffgl::FF_GET_PARAMETER_NAME, ffgl::MixedFromUInt(index), nullptr);
    if (!ValidPointer(r)) return std::nullopt;
    return BoundedText(static_cast<const char*>(r.PointerValue));
}

uint32_t Module::parameterType(uint32_t index) const { return callUInt(ffgl::FF_GET_PARAMETER_TYPE, index); }

uint32_t Module::parameterDefaultRaw(uint32_t index) const {
    return callUInt(ffgl::FF_GET_PARAMETER_DEFAULT, index);
}

float Module::parameterDefault(uint32_t index) const {
    // Reinterprets the bits instead of converting the number: 0x3F800000 becomes 1.0. An FF_FAIL
    // answer is reinterpreted as well, so use parameterDefaultRaw() to detect failure.
    return ffgl::FloatFromMixed(ffgl::MixedFromUInt(parameterDefaultRaw(index)));
}

std::optional<ffgl::RangeStruct> Module::parameterRange(uint32_t index) const {
    ffgl::GetRangeStruct query{};
    query.parameterNumber = index;
    // Both ends start at the same preset, so a module that reports success without writing a range
    // yields exactly these values.
    query.range.min = -12345.0f;
    query.range.max = -12345.0f;
    if (callPtr(ffgl::FF_GET_RANGE, &query) != ffgl::FF_SUCCESS) return std::nullopt;
    return query.range;
}

uint32_t Module::elementCount(uint32_t index) const {
    return callUInt(ffgl::FF_GET_NUM_PARAMETER_ELEMENTS, index);
}

std::optional<std::string> Module::elementName(uint32_t index, uint32_t element) const {
    if (!loaded()) return std::nullopt;
    ffgl::GetParameterElementNameStruct query{index, element};
    FFMixed r = call(ffgl::FF_GET_PARAMETER_ELEMENT_NAME, ffgl::MixedFromPointer(&query), nullptr);
    if (!ValidPointer(r)) return std::nullopt;
    return BoundedText(static_cast<const char*>(r.PointerValue));
}

float Module::elementDefault(uint32_t index, uint32_t element) const {
    ffgl::GetParameterElementValueStruct query{index, element};
    return ffgl::FloatFromMixed(
        ffgl::MixedFromUInt(callPtr(ffgl::FF_GET_PARAMETER_ELEMENT_DEFAULT, &query)));
}

namespace {

std::optional<std::string> StringQuery(const Module& m, uint32_t code, void* instance, uint32_t index,
                                       uint32_t bufferSize) {
    // With the default size the vector holds 257 bytes while the module is told 256, so a text
    // that fills its share still has a zero after it. A size of 0 gives an empty text on success.
    std::vector<char> buffer(bufferSize + 1, '\0');  // one spare zero byte
    ffgl::GetStringStruct query{};
    query.parameterNumber = index;
    query.stringStruct.address = buffer.data();
    query.stringStruct.maxToWrite = bufferSize;
    // Also covers the case of no loaded module, where callPtr() answers FF_FAIL and sets error().
    if (m.callPtr(code, &query, instance) != ffgl::FF_SUCCESS) return std::nullopt;
    return std::string(buffer.data(), strnlen(buffer.data(), bufferSize));
}

}  // namespace

std::optional<std::string> Module::parameterGroup(uint32_t index, uint32_t bufferSize) const {
    return StringQuery(*this, ffgl::FF_GET_PARAMETER_GROUP, nullptr, index, bufferSize);
}

std::optional<std::string> Module::displayName(void* instance, uint32_t index, uint32_t bufferSize) const {
    return StringQuery(*this, ffgl::FF_GET_PARAMETER_DISPLAY_NAME, instance, index, bufferSize);
}

uint32_t Module::setParameter(void* instance, uint32_t index, float value) const {
    ffgl::SetParameterStruct s{};
    s.ParameterNumber = index;
    s.NewParameterValue = ffgl::MixedFromFloat(value);
    // The struct lives only until this call returns, so the module has to take the value out
    // during the call.
    return callPtr(ffgl::FF_SET_PARAMETER, &s, instance);
}

float Module::getParameter(void* instance, uint32_t index, uint32_t* raw) const {
    uint32_t bits = callUInt(ffgl::FF_GET_PARAMETER, index, instance);
    // Lets the caller tell a failure from a value, since the returned float is made from the same
    // bits whatever they mean.
    if (raw) *raw = bits;
    return ffgl::FloatFromMixed(ffgl::MixedFromUInt(bits));
}

std::optional<std::string> Module::parameterDisplay(void* instance, uint32_t index) const {
    if (!loaded()) return std::nullopt;
    FFMixed r = call(ffgl::FF_GET_PARAMETER_DISPLAY, ffgl::MixedFromUInt(index), instance);
    if (!ValidPointer(r)) return std::nullopt;
    const char* p = static_cast<const char*>(r.PointerValue);
    // strnlen stops at 16 bytes, so an unterminated display text is cut there instead of being
    // read further.
    return std::string(p, strnlen(p, 16));
}

}  // namespace host
