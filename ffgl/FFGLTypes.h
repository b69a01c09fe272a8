// Binary interface of an FFGL 2.x plugin: the function codes, result values,
// parameter types and the structures a host and a plugin exchange through
// plugMain. Plain data only, so that a host can be compiled against this
// header without any plugin code.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#define FFGL_CALL __stdcall
// The C linkage keeps the exported name unmangled, so a host can look the entry point up by its
// plain name after loading the module.
#define FFGL_EXPORT extern "C" __declspec(dllexport)
#else
#define FFGL_CALL
// Default visibility keeps the symbol exported even when the module is built with hidden
// visibility as the general setting.
#define FFGL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace ffgl {

// One value in or out of plugMain: an unsigned integer or a pointer. Floats
// travel as their bit pattern in UIntValue.
union FFMixed {
    // Shares its storage with the pointer: on a 64-bit target a write here sets four of the eight
    // bytes and leaves the other four as they were.
    uint32_t UIntValue;
    void* PointerValue;
};
static_assert(sizeof(void*) != 8 || sizeof(FFMixed) == 8, "FFMixed must be 8 bytes on 64-bit");

using PlugMainFn = FFMixed(FFGL_CALL*)(uint32_t code, FFMixed input, void* instance);
using LogCallbackFn = void(FFGL_CALL*)(const char* message);
using SetLogCallbackFn = void(FFGL_CALL*)(LogCallbackFn callback);

constexpr uint32_t FF_SUCCESS = 0;
constexpr uint32_t FF_FAIL = 0xFFFFFFFFu;

// Function codes.
enum FunctionCode : uint32_t {
    // The numbers are the contract with the host and must not be renumbered or closed up; the
    // values between 23 and 31 have no name here.
    FF_GET_INFO = 0,
    FF_INITIALISE = 1,
    FF_DEINITIALISE = 2,
    FF_PROCESS_FRAME = 3,
    FF_GET_NUM_PARAMETERS = 4,
    FF_GET_PARAMETER_NAME = 5,
    FF_GET_PARAMETER_DEFAULT = 6,
    FF_GET_PARAMETER_DISPLAY = 7,
    FF_SET_PARAMETER = 8,
    FF_GET_PARAMETER = 9,
    FF_GET_PLUGIN_CAPS = 10,
    FF_INSTANTIATE = 11,
    FF_DEINSTANTIATE = 12,
    FF_GET_EXTENDED_INFO = 13,
    FF_PROCESS_FRAME_COPY = 14,
    FF_GET_PARAMETER_TYPE = 15,
    FF_GET_INPUT_STATUS = 16,
    FF_PROCESS_OPENGL = 17,
    FF_INSTANTIATE_GL = 18,
    FF_DEINSTANTIATE_GL = 19,
    FF_SET_TIME = 20,
    FF_CONNECT = 21,
    FF_DISCONNECT = 22,
    FF_RESIZE = 23,
    FF_GET_NUM_PARAMETER_ELEMENTS = 31,
    FF_GET_PARAMETER_USAGE = 32,
    FF_GET_PLUGIN_SHORT_NAME = 33,
    FF_INITIALISE_V2 = 34,
    FF_GET_PARAMETER_ELEMENT_NAME = 35,
    FF_GET_PARAMETER_ELEMENT_DEFAULT = 36,
    FF_SET_PARAMETER_ELEMENT_VALUE = 37,
    FF_SET_BEAT_INFO = 38,
    FF_SET_HOST_INFO = 39,
    FF_SET_SAMPLE_RATE = 40,
    FF_GET_RANGE = 41,
    FF_GET_THUMBNAIL = 42,
    FF_GET_NUM_FILE_PARAMETER_EXTENSIONS = 43,
    FF_GET_FILE_PARAMETER_EXTENSION = 44,
    FF_GET_PRAMETER_VISIBILITY = 45,
    FF_GET_PARAMETER_EVENTS = 46,
    FF_GET_NUM_ELEMENT_SEPARATORS = 47,
    FF_GET_SEPARATOR_ELEMENT_INDEX = 48,
    FF_ENABLE_PLUGIN_CAP = 49,
    FF_GET_PARAMETER_GROUP = 50,
    FF_GET_PARAMETER_DISPLAY_NAME = 51,
};

// Capability codes asked through FF_GET_PLUGIN_CAPS.
enum CapabilityCode : uint32_t {
    FF_CAP_SET_TIME = 5,
    FF_CAP_MINIMUM_INPUT_FRAMES = 10,
    FF_CAP_MAXIMUM_INPUT_FRAMES = 11,
    FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION = 16,
};

// Parameter type codes.
enum ParameterType : uint32_t {
    // The type also decides the generated GLSL declaration: Plugin::CompleteFragment gives BOOLEAN
    // and EVENT a bool uniform and the other types a float.
    FF_TYPE_BOOLEAN = 0,
    FF_TYPE_EVENT = 1,
    FF_TYPE_RED = 2,
    FF_TYPE_GREEN = 3,
    FF_TYPE_BLUE = 4,
    FF_TYPE_STANDARD = 10,
    FF_TYPE_OPTION = 11,
    FF_TYPE_FILE = 14,
    FF_TYPE_TEXT = 100,
    FF_TYPE_HUE = 200,
    FF_TYPE_SATURATION = 201,
    FF_TYPE_BRIGHTNESS = 202,
    FF_TYPE_ALPHA = 203,
};

constexpr uint32_t FF_EFFECT = 0;

// Parameter event flags reported through FF_GET_PARAMETER_EVENTS.
constexpr uint64_t FF_EVENT_FLAG_VISIBILITY = 1;
// A bit of its own, so both events can be pending at once: 1 | 2 gives 3.
constexpr uint64_t FF_EVENT_FLAG_DISPLAY_NAME = 2;

// Has no padding: 4 + 4 + 4 + 16 + 4 = 32 bytes. Read the two char arrays by their length, not as
// C strings.
struct PluginInfoStruct {
    uint32_t APIMajorVersion;
    uint32_t APIMinorVersion;
    char PluginUniqueID[4];  // not zero-terminated
    char PluginName[16];     // not zero-terminated when all 16 are used
    uint32_t PluginType;
};

// On 64-bit targets four bytes of padding follow FreeFrameExtendedDataSize, which puts the block
// pointer at offset 32.
struct PluginExtendedInfoStruct {
    uint32_t PluginMajorVersion;
    uint32_t PluginMinorVersion;
    const char* Description;
    const char* About;
    uint32_t FreeFrameExtendedDataSize;
    void* FreeFrameExtendedDataBlock;
};

struct FFGLViewportStruct {
    uint32_t x, y, width, height;
};

// Width and Height are the part that holds the image, the hardware sizes the texture as allocated.
// With 1920 used of 2048 allocated, the image ends at texture coordinate 1920 / 2048 = 0.9375, not
// at 1.
struct FFGLTextureStruct {
    uint32_t Width, Height;
    uint32_t HardwareWidth, HardwareHeight;
    uint32_t Handle;
};

struct ProcessOpenGLStruct {
    uint32_t numInputTextures;
    // An array of numInputTextures pointers, not of structures, so an entry may be read only below
    // that count.
    FFGLTextureStruct** inputTextures;
    // The framebuffer the host expects the result in; an effect that draws passes into
    // framebuffers of its own has to bind this one again for its output.
    uint32_t HostFBO;
};

struct SetParameterStruct {
    uint32_t ParameterNumber;
    // Which union member is valid depends on the parameter's type: a float's bit pattern, or a
    // pointer for text.
    FFMixed NewParameterValue;
};

struct SetBeatinfoStruct {
    float bpm;
    float barPhase;
};

struct SetHostinfoStruct {
    const char* name;
    const char* version;
};

struct RangeStruct {
    float min, max;
};

struct GetRangeStruct {
    uint32_t parameterNumber;
    RangeStruct range;
};

struct GetStringStructTag {
    char* address;
    // Upper limit for what may be written at address, which is the caller's memory.
    uint32_t maxToWrite;
};

struct GetStringStruct {
    uint32_t parameterNumber;
    GetStringStructTag stringStruct;
};

struct GetThumbnailStruct {
    uint32_t width, height;
    void* rgbaPixelBuffer;
};

struct GetParameterElementNameStruct {
    uint32_t ParameterNumber;
    uint32_t ElementNumber;
};
using GetParameterElementValueStruct = GetParameterElementNameStruct;

struct SetParameterElementValueStruct {
    uint32_t ParameterNumber;
    uint32_t ElementNumber;
    FFMixed NewParameterValue;
};

// The 64-bit flags are aligned to 8 bytes on 64-bit targets, so four bytes of padding follow the
// number and an array of these advances by 16.
struct ParamEventStruct {
    uint32_t ParameterNumber;
    uint64_t eventFlags;
};

struct GetParamEventsStruct {
    uint32_t numEvents;
    ParamEventStruct* events;
};

// Float <-> FFMixed helpers (bit pattern in the low 32 bits).
inline FFMixed MixedFromFloat(float f) {
    FFMixed m;
    // Clears all the bytes first, since the 32-bit write below would otherwise leave half of a
    // 64-bit union indeterminate.
    m.PointerValue = nullptr;
    static_assert(sizeof(float) == sizeof(uint32_t), "float is 32-bit");
    uint32_t bits;
    // Copying the bytes avoids the undefined behaviour of reading a float through an integer
    // pointer; 1.0f becomes 0x3F800000.
    std::memcpy(&bits, &f, sizeof bits);
    m.UIntValue = bits;
    return m;
}
// Looks at the 32-bit member alone, so whatever the rest of a 64-bit union holds has no effect.
inline float FloatFromMixed(FFMixed m) {
    float f;
    uint32_t bits = m.UIntValue;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
inline FFMixed MixedFromUInt(uint32_t v) {
    FFMixed m;
    m.PointerValue = nullptr;
    m.UIntValue = v;
    return m;
}
// Only the address is passed on: the caller keeps ownership and has to keep the target alive while
// the receiver uses it. The const is dropped because the union has no const member.
inline FFMixed MixedFromPointer(const void* p) {
    FFMixed m;
    m.PointerValue = const_cast<void*>(p);
    return m;
}

}  // namespace ffgl
