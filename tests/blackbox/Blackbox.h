// Shared pieces of the black-box tests: the built module loaded once per
// process through the headless host, the expected parameter table, and a GL
// fixture with a live instance.
#pragma once

#include "host/Host.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace blackbox {

// The module under test, loaded once and kept loaded for the whole process
// (unloading a module that has made GL objects in a live context is not
// something a host does between frames). Fails the calling test and answers
// null when it cannot be loaded.
host::Module* SharedModule();

// One row of the expected parameter list, in host order.
struct ExpectedParam {
    const char* name;
    const char* displayName;
    uint32_t type;  // 10 standard, 11 option
    float defaultValue;
    float min, max;  // what code 41 reports
    std::vector<const char*> options;  // option parameters only
};

// The 23 parameters the host must see: the effect's eight first, then the
// framework's fifteen.
const std::vector<ExpectedParam>& ExpectedParams();

// Index of a parameter in ExpectedParams() by name (aborts the test run on a
// typo in the test itself).
uint32_t IndexOf(const char* name);

// A current GL context and an instance of the module in it.
class InstanceFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    testsupport::GLTestContext* gl() { return gl_.get(); }
    host::Module& module() { return *module_; }
    host::Instance& instance() { return *instance_; }

    static constexpr uint32_t kWidth = 64;
    static constexpr uint32_t kHeight = 36;

private:
    std::unique_ptr<testsupport::GLTestContext> gl_;
    host::Module* module_ = nullptr;
    std::unique_ptr<host::Instance> instance_;
};

// Float equality for values that travelled as bit patterns: exact.
inline bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace blackbox
