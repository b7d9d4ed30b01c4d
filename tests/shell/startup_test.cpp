// The two paths that start-up builds: the help file beside the running
// executable, whatever argv[0] says, and the settings where that directory's
// rule puts them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/program_paths.h"
#include "settings/config.h"
#include "shell/shell.h"
#include "shell/startup.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(BuildPaths, BesideTheRunningExecutableWhateverItWasStartedAs) {
    // A copy of this program's name earlier on PATH, as another install would be.
    qtest::ScratchDir t{"quillok-paths"};
    const std::string self = fs::canonical("/proc/self/exe").string();
    fs::copy_file(self, t.path("quillok"));
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (t.dir() + ":" + old_path).c_str(), 1);

    const std::string dir = fs::path(self).parent_path().string() + "/";
    for (const char* program :
         {"quillok", "other", "/nonexistent/quillok", "", static_cast<const char*>(nullptr)}) {
        const std::string shown = program ? program : "(none)";
        build_paths(program);
        EXPECT_EQ(std::string(HelpPath), dir + "quillok.hlp") << shown;
        char settings[kPathSize];
        ASSERT_TRUE(settings_path(dir.c_str(), settings, sizeof settings)) << shown;
        EXPECT_EQ(std::string(ConfigPath), settings) << shown;
        ASSERT_TRUE(settings_path_in_use(program, settings, sizeof settings)) << shown;
        EXPECT_EQ(std::string(ConfigPath), settings) << shown << ": what the command line names";
    }
    setenv("PATH", old_path.c_str(), 1);
    shell_reset();
    config_reset();
}

} // namespace
