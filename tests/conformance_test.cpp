// Runs every conformance scenario against the built library, each on a fresh
// load of it.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "conformance/plugin/plugin.h"
#include "conformance/scenarios/scenarios.h"

namespace dorvelnix::conformance {
namespace {

class ConformanceTest : public testing::TestWithParam<std::size_t> {};

TEST_P(ConformanceTest, Holds) {
    const std::string path = DORVELNIX_PLUGIN_PATH;
    const Scenario &scenario = scenarios().at(GetParam());
    Plugin plugin(path);
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    ScenarioContext context{path, plugin};
    const Result result = scenario.run(context);
    EXPECT_TRUE(result.isPassed()) << scenario.id << ": " << result.words();
}

// The scenario's id as a test name: "whole-entry/mode-1" is whole_entry_mode_1.
std::string testName(const testing::TestParamInfo<std::size_t> &info) {
    std::string name;
    for (const char c : scenarios().at(info.param).id) {
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ConformanceTest, testing::Range<std::size_t>(0, scenarios().size()),
                         testName);

}  // namespace
}  // namespace dorvelnix::conformance
