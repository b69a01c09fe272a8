// Answers to the function codes that are not about parameter values:
// capabilities, input status, unsupported codes, null instances and null
// inputs, the lifecycle codes 2 and 34, thumbnail and capability enabling.
#include "tests/blackbox/Blackbox.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <random>

namespace blackbox {
namespace {

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;

TEST(Codes, CapabilitiesAnswerSetTimeAndOneInput) {
    host::Module* m = SharedModule();
    ASSERT_NE(m, nullptr);
    struct Case {
        uint32_t capability;
        uint32_t answer;
    };
    // The three capabilities that answer 1 are mixed with close neighbours such as 4, 6 and 12 and
    // with the largest 32-bit value, which must get the default answer 0.
    const Case cases[] = {{4, 0}, {5, 1}, {10, 1}, {11, 1}, {16, 0}, {0, 0}, {1, 0},
                          {2, 0}, {3, 0}, {6, 0}, {12, 0}, {17, 0}, {0xFFFFFFFFu, 0}};
    for (const Case& c : cases) EXPECT_EQ(m->capability(c.capability), c.answer) << "capability " << c.capability;
}

TEST(Codes, EnablingTopLeftOrientationFailsAndChangesNothing) {
    host::Module* m = SharedModule();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->callUInt(ffgl::FF_ENABLE_PLUGIN_CAP, ffgl::FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION), FF_FAIL);
    // Asked again after the refused request, to show that it left no state behind.
    EXPECT_EQ(m->capability(ffgl::FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION), 0u);
    // Enabling fails even for a capability the module reports as present.
    EXPECT_EQ(m->callUInt(ffgl::FF_ENABLE_PLUGIN_CAP, ffgl::FF_CAP_SET_TIME), FF_FAIL);
}

TEST(Codes, UnsupportedCodesFail) {
    host::Module* m = SharedModule();
    ASSERT_NE(m, nullptr);
    // Single numbers and the run 24 to 30 come first, then 52 to 300, then two very large values:
    // 5 + 7 + 249 + 2 = 263 codes.
    std::vector<uint32_t> codes = {1, 3, 11, 12, 14};
    for (uint32_t c = 24; c <= 30; ++c) codes.push_back(c);
    for (uint32_t c = 52; c <= 300; ++c) codes.push_back(c);
    codes.push_back(0x7FFFFFFFu);
    codes.push_back(0xFFFFFFFFu);
    for (uint32_t code : codes) EXPECT_EQ(m->callUInt(code, 0, nullptr), FF_FAIL) << "code " << code;
}

TEST(Codes, FixedAnswersWithoutParametersOfThatKind) {
    host::Module* m = SharedModule();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->call(ffgl::FF_GET_PLUGIN_SHORT_NAME, ffgl::MixedFromUInt(0), nullptr).PointerValue, nullptr);
    EXPECT_EQ(m->callUInt(ffgl::FF_GET_NUM_FILE_PARAMETER_EXTENSIONS, 0), 0u);
    EXPECT_EQ(m->call(ffgl::FF_GET_FILE_PARAMETER_EXTENSION, ffgl::MixedFromUInt(0), nullptr).PointerValue, nullptr);
    EXPECT_EQ(m->callUInt(ffgl::FF_GET_NUM_ELEMENT_SEPARATORS, 0), 0u);
    // Material is an option parameter with elements, so the failure cannot come from an unknown
    // parameter or an empty list.
    ffgl::GetParameterElementNameStruct sep{IndexOf("Material"), 0};
    EXPECT_EQ(m->callPtr(ffgl::FF_GET_SEPARATOR_ELEMENT_INDEX, &sep), FF_FAIL);
}

TEST(Codes, ThumbnailIsAbsentAndZeroesTheSize) {
    host::Module* m = SharedModule();
    ASSERT_NE(m, nullptr);
    // The fill value makes a write to the first pixel visible; the non-zero size passed below does
    // the same for the zeroing of width and height.
    std::vector<uint8_t> pixels(64 * 64 * 4, 0xAB);
    ffgl::GetThumbnailStruct t{64, 64, pixels.data()};
    EXPECT_EQ(m->callPtr(ffgl::FF_GET_THUMBNAIL, &t), FF_FAIL);
    EXPECT_EQ(t.width, 0u);
    EXPECT_EQ(t.height, 0u);
    EXPECT_EQ(pixels[0], 0xAB);
    // With no structure to write the size into, the code must still answer with a plain failure.
    EXPECT_EQ(m->callPtr(ffgl::FF_GET_THUMBNAIL, nullptr), FF_FAIL);
}

TEST(Codes, DeinitialiseThenInitialiseAgainWorks) {
    host::Module* m = SharedModule();
    ASSERT_NE(m, nullptr);
    const uint32_t count = static_cast<uint32_t>(ExpectedParams().size());
    EXPECT_EQ(m->callUInt(ffgl::FF_DEINITIALISE), FF_SUCCESS);
    // The prototype is already gone here, and the code must accept that.
    EXPECT_EQ(m->callUInt(ffgl::FF_DEINITIALISE), FF_SUCCESS) << "a second de-initialisation also succeeds";
    EXPECT_EQ(m->callUInt(ffgl::FF_INITIALISE_V2), FF_SUCCESS);
    EXPECT_EQ(m->parameterCount(), count);
    EXPECT_EQ(m->parameterName(IndexOf("Render_Scale")).value_or("<null>"), "Render_Scale");
    // Once more, and a query right after code 2 rebuilds what it needs.
    EXPECT_EQ(m->callUInt(ffgl::FF_DEINITIALISE), FF_SUCCESS);
    // No code 34 comes between: the count query finds no prototype and builds one itself, and the
    // default value below is read from it.
    EXPECT_EQ(m->parameterCount(), count);
    EXPECT_FLOAT_EQ(m->parameterDefault(IndexOf("Dot")), 2.2f);
    EXPECT_EQ(m->callUInt(ffgl::FF_INITIALISE_V2), FF_SUCCESS);
    // The second call keeps the existing prototype, so the count stays the same.
    EXPECT_EQ(m->callUInt(ffgl::FF_INITIALISE_V2), FF_SUCCESS) << "initialising twice is harmless";
    EXPECT_EQ(m->parameterCount(), count);
}

// A fresh copy of the module file is a fresh module in this process: no code
// has reached it yet, so its parameter queries come before any code 34.
TEST(Codes, ParameterQueriesBeforeInitialiseWork) {
    const std::string path = testsupport::ModulePath();
    ASSERT_FALSE(path.empty()) << "ZYN_MODULE_PATH is not set";
    namespace fs = std::filesystem;
    // The random suffix keeps test processes running at the same time out of each other's
    // directory.
    const fs::path dir = fs::temp_directory_path() / ("zyn_blackbox_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const fs::path copy = dir / "ZynGlintcastCopy.so";
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    {
        // The inner scope ends this module's life before its file is removed below.
        host::Module fresh;
        ASSERT_TRUE(fresh.load(copy.string())) << fresh.error();
        EXPECT_EQ(fresh.parameterCount(), ExpectedParams().size()) << "code 4 before code 34";
        // The effect's own eight parameters take 0 to 7, so 8 is the first of the framework's.
        EXPECT_EQ(fresh.parameterName(8).value_or("<null>"), "Motion_Mode");
        EXPECT_TRUE(fresh.initialise());
        EXPECT_EQ(fresh.parameterCount(), ExpectedParams().size());
        EXPECT_TRUE(fresh.deinitialise());
    }
    // The error_code form does not throw, so a failed clean-up does not fail the test.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// Every code that needs an instance fails with a null one, even with an input
// that would be valid.
TEST(Codes, InstanceCodesFailWithoutAnInstance) {
    host::Module* m = SharedModule();
    ASSERT_NE(m, nullptr);
    // The inputs from here on are filled in properly, so that the null instance is the reason for
    // a failure and not a null or malformed input.
    ffgl::SetParameterStruct setParam{0, ffgl::MixedFromFloat(0.5f)};
    ffgl::FFGLTextureStruct tex{16, 16, 16, 16, 0};
    ffgl::FFGLTextureStruct* texList[1] = {&tex};
    ffgl::ProcessOpenGLStruct process{1, texList, 0};
    double time = 1.0;
    ffgl::FFGLViewportStruct viewport{0, 0, 16, 16};
    ffgl::SetParameterElementValueStruct element{IndexOf("Material"), 0, ffgl::MixedFromFloat(1.0f)};
    ffgl::SetBeatinfoStruct beat{120.0f, 0.5f};
    ffgl::SetHostinfoStruct hostInfo{"test host", "1.0"};
    ffgl::ParamEventStruct events[4] = {};
    ffgl::GetParamEventsStruct getEvents{4, events};
    // Starts zeroed, so the check after the loop can tell whether a name was written.
    char buffer[32] = {};
    ffgl::GetStringStruct name{0, {buffer, sizeof buffer}};
    struct Case {
        uint32_t code;
        ffgl::FFMixed input;
    };
    const Case cases[] = {
        {ffgl::FF_GET_PARAMETER_DISPLAY, ffgl::MixedFromUInt(0)},
        {ffgl::FF_SET_PARAMETER, ffgl::MixedFromPointer(&setParam)},
        {ffgl::FF_GET_PARAMETER, ffgl::MixedFromUInt(0)},
        {ffgl::FF_GET_INPUT_STATUS, ffgl::MixedFromUInt(0)},
        {ffgl::FF_PROCESS_OPENGL, ffgl::MixedFromPointer(&process)},
        {ffgl::FF_DEINSTANTIATE_GL, ffgl::MixedFromUInt(0)},
        {ffgl::FF_SET_TIME, ffgl::MixedFromPointer(&time)},
        {ffgl::FF_CONNECT, ffgl::MixedFromUInt(0)},
        {ffgl::FF_DISCONNECT, ffgl::MixedFromUInt(0)},
        {ffgl::FF_RESIZE, ffgl::MixedFromPointer(&viewport)},
        {ffgl::FF_SET_PARAMETER_ELEMENT_VALUE, ffgl::MixedFromPointer(&element)},
        {ffgl::FF_SET_BEAT_INFO, ffgl::MixedFromPointer(&beat)},
        {ffgl::FF_SET_HOST_INFO, ffgl::MixedFromPointer(&hostInfo)},
        {ffgl::FF_SET_SAMPLE_RATE, ffgl::MixedFromUInt(44100)},
        {ffgl::FF_GET_PARAMETER_EVENTS, ffgl::MixedFromPointer(&getEvents)},
        {ffgl::FF_GET_PARAMETER_DISPLAY_NAME, ffgl::MixedFromPointer(&name)},
    };
    for (const Case& c : cases) {
        ffgl::FFMixed r = m->call(c.code, c.input, nullptr);
        // Code by code, the answer may be a status or a pointer, so either a failure status or a
        // null pointer passes here. The stricter check below then demands FF_FAIL of each code
        // except the parameter display, which returns text.
        EXPECT_TRUE(r.UIntValue == FF_FAIL || r.PointerValue == nullptr)
            << "code " << c.code << " with a null instance answered " << r.UIntValue;
        if (c.code != ffgl::FF_GET_PARAMETER_DISPLAY) {
            EXPECT_EQ(r.UIntValue, FF_FAIL) << "code " << c.code;
        }
    }
    EXPECT_EQ(buffer[0], '\0') << "code 51 wrote a name without an instance";
}

// Calls every code from 0 to 255 with a zero input and a null instance. Runs
// in a child process so that a crash is reported as this test's failure and
// names the last code reached.
TEST(CodesDeathTest, EveryCodeWithNullInputAndNullInstanceSurvives) {
    // In this style GoogleTest runs the test binary again for the child instead of only forking,
    // so the child loads its own module and threads of the parent do no harm.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit status tells the outcomes apart: 0 when the module still answers, 2 when it could
    // not be loaded, 3 when it no longer initialises or counts its parameters correctly. _Exit
    // skips static destructors, so shutdown cannot alter the status.
    EXPECT_EXIT(
        {
            host::Module* m = SharedModule();
            if (!m) std::_Exit(2);
            for (uint32_t code = 0; code <= 255; ++code) {
                // Printed before the call, so after a crash the last line on stderr names the code
                // that caused it.
                std::fprintf(stderr, "calling code %u\n", code);
                // Code 2 is among these, so the parameter queries after it also run against a
                // module that has just been de-initialised.
                m->call(code, ffgl::MixedFromUInt(0), nullptr);
            }
            // The module still answers afterwards.
            std::_Exit(m->initialise() && m->parameterCount() == ExpectedParams().size() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace blackbox
