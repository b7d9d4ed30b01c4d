// One build directory configured with the tests and then without them, as
// make build and plain make share build/: nothing that the first left
// there passes for the second, and what asks for a test program is told
// why there is none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "package/commands.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = QUILLOK_SOURCE_DIR;
constexpr const char* kWhy = "the tests are off in this build";

TEST(BuildWithoutTests, LeavesNothingOfAnEarlierBuildWithThem) {
    qtest::ScratchDir scratch{"quillok-build-dir"};
    const std::string build = scratch.path("build");
    const auto configure = [&](const char* tests, std::string& out) {
        return qtest::run_command(
            "cmake -S '" + kSource + "' -B '" + build + "' -DQUILLOK_TESTS=" + tests, out);
    };
    std::string out;
    ASSERT_EQ(configure("ON", out), 0) << out;
    // What a build with the tests made, where ctest and a developer look.
    const char* const programs[] = {"bin/help_tests", "bin/kit_terminal_tests", "bin/e2e_tests",
                                    "bench/quillok_bench", "fuzz/fuzz_config"};
    for (const char* program : programs)
        std::ofstream(build + "/" + program) << "stale";
    ASSERT_EQ(qtest::run_command("ctest --test-dir '" + build + "' -N -R '^layers$'", out), 0);
    ASSERT_NE(out.find("Total Tests: 1"), std::string::npos) << out;

    ASSERT_EQ(configure("OFF", out), 0) << out;
    for (const char* program : programs)
        EXPECT_FALSE(fs::exists(build + "/" + program)) << program;
    // ctest runs no test of the earlier build, in any label or by its name;
    // what it runs fails and says why.
    struct Selection {
        const char* arguments;
        const char* shown;
    } const selections[] = {
        {"", kWhy}, {"-L help", kWhy}, {"-R '^layers$'", "No tests were found"}};
    for (const Selection& s : selections) {
        SCOPED_TRACE(s.arguments);
        const int status = qtest::run_command(
            "ctest --output-on-failure --test-dir '" + build + "' " + s.arguments, out);
        EXPECT_NE(out.find(s.shown), std::string::npos) << out;
        if (s.shown == kWhy) {
            EXPECT_NE(status, 0) << out;
        }
    }
    for (const char* program : {"cli_tests", "kit_terminal_tests"}) {
        SCOPED_TRACE(program);
        EXPECT_NE(qtest::run_command("cmake --build '" + build + "' --target " + program, out), 0)
            << out;
        EXPECT_NE(out.find(std::string(program) + ": " + kWhy), std::string::npos) << out;
    }
}

} // namespace
