// MIDI learn without a device: the bindings driven by control-change
// messages as a MIDI port delivers them, and the map file they keep.
#include "ToolTestSupport.h"
#include "tools/ffgl-play/MidiBindings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

using play::MidiBinding;
using play::MidiBindings;
using render::ParamInfo;
using render::ParamSetting;
using tooltest::TempDir;
using tooltest::WriteText;

namespace {

ParamInfo Param(uint32_t index, const std::string& name, uint32_t type) {
    ParamInfo p;
    p.index = index;
    p.name = name;
    p.displayName = name;
    p.type = type;
    return p;
}

// A module's parameters: a number over 0..1, one over a range of its own,
// an option list, a switch, an event and a text.
std::vector<ParamInfo> Params() {
    std::vector<ParamInfo> ps;
    ps.push_back(Param(0, "Rays", ffgl::FF_TYPE_STANDARD));
    ParamInfo size = Param(1, "Size", ffgl::FF_TYPE_STANDARD);
    size.hasRange = true;
    size.min = -2.0f;
    size.max = 6.0f;
    ps.push_back(size);
    ParamInfo look = Param(2, "Look", ffgl::FF_TYPE_OPTION);
    look.options = {"Flat", "Relief", "Glass"};
    look.optionValues = {0.0f, 1.0f, 2.0f};
    ps.push_back(look);
    ps.push_back(Param(3, "Glow", ffgl::FF_TYPE_BOOLEAN));
    ps.push_back(Param(4, "Burst", ffgl::FF_TYPE_EVENT));
    ps.push_back(Param(5, "Label", ffgl::FF_TYPE_TEXT));
    return ps;
}

std::optional<ParamSetting> Cc(MidiBindings& m, int channel, int controller, int value, bool* bound = nullptr) {
    const uint8_t msg[3] = {static_cast<uint8_t>(0xB0 | (channel - 1)), static_cast<uint8_t>(controller),
                            static_cast<uint8_t>(value)};
    return m.handle(msg, 3, bound);
}

TEST(MidiBindings, LearnBindsTheNextControlChangeAndMovesTheParameter) {
    const std::vector<ParamInfo> ps = Params();
    MidiBindings m(ps);
    // Nothing bound: control changes and other messages move nothing.
    EXPECT_FALSE(Cc(m, 1, 74, 100));
    ASSERT_TRUE(m.learn("Size"));
    EXPECT_EQ(m.armed(), "Size");
    const uint8_t noteOn[3] = {0x90, 74, 100}, shortCc[2] = {0xB0, 74};
    EXPECT_FALSE(m.handle(noteOn, 3));
    EXPECT_FALSE(m.handle(shortCc, 2));
    EXPECT_EQ(m.armed(), "Size") << "only a control change binds";

    bool bound = false;
    const auto s = Cc(m, 3, 74, 127, &bound);
    EXPECT_TRUE(bound);
    EXPECT_TRUE(m.armed().empty());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->index, 1u);
    EXPECT_FLOAT_EQ(s->value, 6.0f);
    ASSERT_TRUE(m.find("Size"));
    EXPECT_EQ(MidiBindings::Describe(*m.find("Size")), "ch 3 CC 74");

    // The same controller on another channel is another control.
    EXPECT_FALSE(Cc(m, 1, 74, 0));
    const auto low = Cc(m, 3, 74, 0, &bound);
    EXPECT_FALSE(bound);
    ASSERT_TRUE(low);
    EXPECT_FLOAT_EQ(low->value, -2.0f);

    // Texts and events take no controller.
    EXPECT_FALSE(m.learn("Label"));
    EXPECT_FALSE(m.learn("Burst"));
    EXPECT_FALSE(m.learn("Nope"));
    EXPECT_TRUE(m.armed().empty());
}

TEST(MidiBindings, ValuesMapOntoRangesOptionsAndSwitches) {
    const std::vector<ParamInfo> ps = Params();
    struct Case {
        size_t param;
        int cc;
        float value;
    } cases[] = {
        {0, 0, 0.0f},   {0, 127, 1.0f},  {0, 64, 64.0f / 127.0f},  // 0..1
        {1, 0, -2.0f},  {1, 127, 6.0f},                            // -2..6
        {2, 0, 0.0f},   {2, 42, 0.0f},   {2, 43, 1.0f},  {2, 85, 1.0f},
        {2, 86, 2.0f},  {2, 127, 2.0f},                            // three equal bands
        {3, 63, 0.0f},  {3, 64, 1.0f},                             // switch
        {0, 200, 1.0f}, {0, -5, 0.0f},                             // clamped
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(MidiBindings::MapValue(ps[c.param], c.cc), c.value) << ps[c.param].name << " cc " << c.cc;
}

// One controller moves one parameter, and a parameter follows one
// controller: learning again takes each away from its old partner.
TEST(MidiBindings, RebindingMovesTheControllerAndTheParameter) {
    const std::vector<ParamInfo> ps = Params();
    MidiBindings m(ps);
    ASSERT_TRUE(m.learn("Rays"));
    Cc(m, 1, 10, 0);
    ASSERT_TRUE(m.learn("Look"));
    Cc(m, 1, 11, 0);

    // CC 10 goes to "Look": "Rays" is unbound, CC 11 no longer moves "Look".
    ASSERT_TRUE(m.learn("Look"));
    Cc(m, 1, 10, 0);
    ASSERT_EQ(m.bindings().size(), 1u);
    EXPECT_EQ(m.find("Rays"), nullptr);
    EXPECT_FALSE(Cc(m, 1, 11, 127));
    const auto s = Cc(m, 1, 10, 127);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->index, 2u);
    EXPECT_FLOAT_EQ(s->value, 2.0f);

    // Learning can be called off.
    ASSERT_TRUE(m.learn("Rays"));
    ASSERT_TRUE(m.learn(""));
    bool bound = true;
    EXPECT_FALSE(Cc(m, 1, 12, 5, &bound));
    EXPECT_FALSE(bound);
}

// Saved by name, loaded into a module whose parameters come in another
// order: the bindings follow the names, not the indexes.
TEST(MidiBindings, SaveAndLoadRoundTripByName) {
    TempDir dir;
    const std::string path = dir / "map.json";
    const std::vector<ParamInfo> ps = Params();
    MidiBindings a(ps);
    a.learn("Rays");
    Cc(a, 2, 74, 0);
    a.learn("Look");
    Cc(a, 16, 0, 0);
    std::string error;
    ASSERT_TRUE(a.save(path, &error)) << error;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"map.json"}) << "no temporary file left";

    std::vector<ParamInfo> reordered = Params();
    std::swap(reordered[0], reordered[2]);
    reordered[0].index = 0;
    reordered[2].index = 2;
    MidiBindings b(reordered);
    std::string warning;
    ASSERT_TRUE(b.load(path, &warning));
    EXPECT_EQ(warning, "");
    ASSERT_EQ(b.bindings().size(), 2u);
    const auto rays = Cc(b, 2, 74, 127);
    ASSERT_TRUE(rays);
    EXPECT_EQ(rays->index, 2u);  // "Rays" now sits third
    EXPECT_FLOAT_EQ(rays->value, 1.0f);
    const auto look = Cc(b, 16, 0, 127);
    ASSERT_TRUE(look);
    EXPECT_EQ(look->index, 0u);
    EXPECT_FLOAT_EQ(look->value, 2.0f);

    // A missing file is an empty map, not a warning.
    MidiBindings c(ps);
    EXPECT_TRUE(c.load(dir / "new.json", &warning));
    EXPECT_EQ(warning, "");
    EXPECT_TRUE(c.bindings().empty());
}

// A bad file gives one line and is otherwise ignored: a malformed one
// changes nothing, entries the module cannot take are skipped.
TEST(MidiBindings, BadFilesGiveOneWarningLine) {
    TempDir dir;
    const std::vector<ParamInfo> ps = Params();
    struct Case {
        const char* name;
        const char* text;
        bool malformed;
        size_t kept;  // bindings after loading
    } cases[] = {
        {"not json", "{\"bindings\": [", true, 1},
        {"empty", "", true, 1},
        {"wrong shape", "[1, 2]", true, 1},
        {"no list", "{\"bindings\": 3}", true, 1},
        {"entry without controller", "{\"bindings\": [{\"parameter\": \"Rays\", \"channel\": 1}]}", true, 1},
        {"controller as text", "{\"bindings\": [{\"parameter\": \"Rays\", \"channel\": 1, \"controller\": \"7\"}]}",
         true, 1},
        {"unknown parameter",
         "{\"bindings\": [{\"parameter\": \"Gone\", \"channel\": 1, \"controller\": 7},"
         " {\"parameter\": \"Size\", \"channel\": 1, \"controller\": 8}]}",
         false, 1},
        {"text parameter and channel 17",
         "{\"bindings\": [{\"parameter\": \"Label\", \"channel\": 1, \"controller\": 7},"
         " {\"parameter\": \"Rays\", \"channel\": 17, \"controller\": 8}]}",
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "map.json";
        WriteText(path, c.text);
        MidiBindings m(ps);
        m.learn("Glow");
        Cc(m, 1, 1, 0);
        std::string warning;
        EXPECT_EQ(m.load(path, &warning), !c.malformed);
        EXPECT_NE(warning.find("map.json"), std::string::npos) << warning;
        EXPECT_EQ(warning.find('\n'), std::string::npos) << warning;
        EXPECT_EQ(m.bindings().size(), c.kept);
        if (c.malformed) {
            EXPECT_NE(m.find("Glow"), nullptr) << "a malformed file changes nothing";
        }
    }
    // The skipped entry is named; the good one beside it is kept.
    WriteText(dir / "map.json", cases[6].text);
    MidiBindings m(ps);
    std::string warning;
    ASSERT_TRUE(m.load(dir / "map.json", &warning));
    EXPECT_NE(warning.find("'Gone'"), std::string::npos) << warning;
    EXPECT_NE(m.find("Size"), nullptr);
    // Saved again, the unknown parameter's binding is kept for the module
    // that has it, until its controller is bound here.
    std::string error;
    ASSERT_TRUE(m.save(dir / "again.json", &error)) << error;
    std::vector<ParamInfo> withGone = Params();
    withGone.push_back(Param(6, "Gone", ffgl::FF_TYPE_STANDARD));
    MidiBindings other(withGone);
    ASSERT_TRUE(other.load(dir / "again.json", &warning));
    EXPECT_EQ(warning, "");
    ASSERT_NE(other.find("Gone"), nullptr);
    EXPECT_EQ(MidiBindings::Describe(*other.find("Gone")), "ch 1 CC 7");
    ASSERT_TRUE(m.learn("Rays"));
    Cc(m, 1, 7, 0);
    ASSERT_TRUE(m.save(dir / "again.json", &error)) << error;
    ASSERT_TRUE(other.load(dir / "again.json", &warning));
    EXPECT_EQ(other.find("Gone"), nullptr);
    EXPECT_NE(other.find("Rays"), nullptr);
}

// A map that failed to load is the user's to mend: bindings made since are
// never saved over it, and the refusal names the file.
TEST(MidiBindings, AMapThatFailedToLoadIsNeverSavedOver) {
    TempDir dir;
    const std::vector<ParamInfo> ps = Params();
    struct Case {
        const char* name;
        bool folder;       // the map's name is a folder, which cannot be read
        const char* text;  // else the file's text
    } cases[] = {
        {"not json", false, "{\"bindings\": ["},
        {"wrong shape", false, "[1, 2]"},
        {"entry without controller", false, "{\"bindings\": [{\"parameter\": \"Rays\", \"channel\": 1}]}"},
        {"a folder", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string(c.name) + ".json");
        if (c.folder)
            std::filesystem::create_directory(path);
        else
            WriteText(path, c.text);
        MidiBindings m(ps);
        std::string warning;
        ASSERT_FALSE(m.load(path, &warning));
        ASSERT_TRUE(m.learn("Rays"));
        bool bound = false;
        Cc(m, 1, 74, 0, &bound);
        ASSERT_TRUE(bound);
        std::string error;
        EXPECT_FALSE(m.save(path, &error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find("not saved"), std::string::npos) << error;
        if (c.folder)
            EXPECT_TRUE(std::filesystem::is_directory(path));
        else
            EXPECT_EQ(tooltest::ReadText(path), c.text);
        // Another file is written as usual, and a map that loads afterwards
        // is saved to again.
        EXPECT_TRUE(m.save(dir / "other.json", &error)) << error;
        ASSERT_TRUE(m.load(dir / "other.json", &warning)) << warning;
        EXPECT_TRUE(m.save(dir / "other.json", &error)) << error;
    }
}

// Parameter names come from the file, of any length and number: the warning
// names a few, each cut short, in a line of bounded length.
TEST(MidiBindings, AWarningCutsLongNames) {
    TempDir dir;
    const std::vector<ParamInfo> ps = Params();
    std::string text = "{\"bindings\": [";
    for (int i = 0; i < 20; ++i)
        text += std::string(i ? ", " : "") + "{\"parameter\": \"" + std::string(100000, static_cast<char>('a' + i)) +
                "\", \"channel\": 1, \"controller\": " + std::to_string(i) + "}";
    text += ", {\"parameter\": \"Rays\", \"channel\": 2, \"controller\": 1}]}";
    WriteText(dir / "map.json", text);
    MidiBindings m(ps);
    std::string warning;
    ASSERT_TRUE(m.load(dir / "map.json", &warning));
    EXPECT_LT(warning.size(), 1000u) << warning.substr(0, 1000);
    EXPECT_NE(warning.find("'aaaaaaaaaa"), std::string::npos) << warning.substr(0, 1000);
    EXPECT_NE(warning.find("15 more"), std::string::npos) << warning.substr(0, 1000);
    EXPECT_EQ(warning.find('\n'), std::string::npos);
    EXPECT_NE(m.find("Rays"), nullptr) << "the good entry is kept";
}

}  // namespace
