/*
 * Gives the black-box tests their common ground. SharedModule loads and initialises the module
 * once per process, ExpectedParams holds the parameter table the answers are compared with, and
 * IndexOf turns a name into the number sent to the module. InstanceFixture builds on these in a
 * fixed order, GL context, module, instance, and takes instance and context down in reverse. A
 * global test environment checks at the end that the host's log stayed empty.
 */
#include "tests/blackbox/Blackbox.h"

#include <cstdlib>

namespace blackbox {

host::Module* SharedModule() {
    static std::string why;
    // The lambda runs once and its result is kept, null included. A failed load is therefore not
    // tried again: each later call reports the same stored reason and fails its own test too.
    static host::Module* module = [] {
        auto* m = new host::Module();  // kept for the life of the process
        const std::string path = testsupport::ModulePath();
        if (path.empty()) return static_cast<host::Module*>(nullptr);
        if (!m->load(path)) {
            why = m->error();
            return static_cast<host::Module*>(nullptr);
        }
        if (!m->initialise()) {
            why = "code 34 (initialise) failed";
            return static_cast<host::Module*>(nullptr);
        }
        return m;
    }();
    if (!module) {
        if (testsupport::ModulePath().empty())
            ADD_FAILURE() << "ZYN_MODULE_PATH is not set: it must name the built ZynGlintcast.so";
        else
            ADD_FAILURE() << "cannot load and initialise the module at '" << testsupport::ModulePath() << "': " << why;
    }
    return module;
}

const std::vector<ExpectedParam>& ExpectedParams() {
    // Row order matters: a row's position is its parameter number, so a row put in the middle
    // shifts the numbers of those after it.
    static const std::vector<ExpectedParam> params = {
        // The effect's own parameters.
        {"Density", "Density", 10, 0.8f, 0.0f, 1.0f, {}},
        {"Dot", "Dot", 10, 2.2f, 0.8f, 6.0f, {}},
        {"Rays", "Rays", 10, 0.6f, 0.0f, 1.0f, {}},
        {"Speed", "Speed", 10, 1.0f, 0.0f, 4.0f, {}},
        {"Scatter", "Scatter", 10, 0.4f, 0.0f, 1.0f, {}},
        {"Hue", "Hue", 10, 0.1f, 0.0f, 1.0f, {}},
        {"Volume_3D", "Volume 3D", 10, 0.0f, 0.0f, 1.0f, {}},
        {"Mix", "Mix", 10, 1.0f, 0.0f, 1.0f, {}},
        // The framework's common parameters. Option parameters declare no
        // range, so they report the default range 0 … 1.
        {"Motion_Mode", "Motion Mode", 11, 0.0f, 0.0f, 1.0f, {"No Motion", "Motion"}},
        {"Motion", "Motion", 10, 1.0f, 0.0f, 1.0f, {}},
        {"Motion_Sens", "Motion Sens", 10, 0.6f, 0.0f, 1.0f, {}},
        {"Motion_Decay", "Motion Decay", 10, 0.92f, 0.0f, 0.99f, {}},
        {"Studio_3D", "Studio 3D", 10, 0.0f, 0.0f, 1.0f, {}},
        {"Debris", "Debris", 10, 0.35f, 0.0f, 1.0f, {}},
        {"Collide", "Collide", 10, 1.0f, 0.0f, 1.0f, {}},
        {"Ground", "Ground", 10, 1.0f, 0.0f, 1.0f, {}},
        {"Material", "Material", 11, 0.0f, 0.0f, 1.0f,
         {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light", "Sparks",
          "Sand Dust", "Digital"}},
        {"Edge_Smooth", "Edge Smooth", 10, 0.8f, 0.0f, 1.0f, {}},
        {"Inertia", "Inertia", 10, 1.0f, 0.0f, 2.0f, {}},
        {"Scope", "Scope", 11, 1.0f, 0.0f, 1.0f, {"Full Frame", "Person"}},
        {"Mask_Source", "Mask Source", 11, 0.0f, 0.0f, 1.0f, {"Alpha (ZynAlpha)", "Luma Key"}},
        {"Luma_Key", "Luma Key", 10, 0.12f, 0.0f, 1.0f, {}},
        {"Render_Scale", "Render Scale", 11, 0.0f, 0.0f, 1.0f, {"Auto", "Full", "75%", "50%"}},
    };
    return params;
}

uint32_t IndexOf(const char* name) {
    const auto& p = ExpectedParams();
    // "Density" gives 0 and "Motion_Mode", the ninth row, gives 8.
    for (size_t i = 0; i < p.size(); ++i)
        if (std::string(p[i].name) == name) return static_cast<uint32_t>(i);
    std::abort();
}

void InstanceFixture::SetUp() {
    // The context comes first because the module refuses to instantiate without a current one.
    gl_ = std::make_unique<testsupport::GLTestContext>();
    ASSERT_TRUE(gl_->ok()) << "no GL 4.1 core context: " << gl_->error();
    module_ = SharedModule();
    ASSERT_NE(module_, nullptr);
    instance_ = std::make_unique<host::Instance>(*module_);
    ASSERT_TRUE(instance_->instantiate(0, 0, kWidth, kHeight)) << instance_->error();
}

void InstanceFixture::TearDown() {
    // GoogleTest runs TearDown even when an assertion stopped SetUp, so the instance may be
    // missing or not alive here.
    if (instance_ && instance_->alive()) {
        EXPECT_TRUE(instance_->deinstantiate()) << instance_->error();
    }
    // The instance must go before the context that holds its GL objects.
    instance_.reset();
    gl_.reset();
}

}  // namespace blackbox

namespace blackbox {
namespace {

// Whatever a test process ran, the module never called the host's log.
class NoLogEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        const auto messages = host::LogRecord::Messages();
        // The streamed text is evaluated only on failure, so front() is not reached with an empty
        // list.
        EXPECT_TRUE(messages.empty()) << "the module called the host log callback " << messages.size()
                                      << " time(s); first: " << messages.front();
    }
};

// Static initialisation registers the environment before the tests start; GoogleTest takes
// ownership and deletes it.
const ::testing::Environment* const kNoLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new NoLogEnvironment);

}  // namespace
}  // namespace blackbox
