// The two paths built from the program's own path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "settings/config.h"
#include "shell/shell.h"
#include "shell/startup.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

void make_executable(const fs::path& p) {
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, fs::perms::owner_all);
}

TEST(BuildPaths, FromThePathAsStarted) {
    qtest::ScratchDir t{"quillok-paths"};
    const fs::path real = t.dir();
    fs::create_directories(real / "bin" / "sub");
    make_executable(real / "bin" / "quillok");
    fs::create_symlink(real / "bin" / "quillok", real / "sub-link");
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", ("/nonexistent::" + (real / "bin").string()).c_str(), 1);

    struct Case {
        std::string program, config, help;
    };
    const Case cases[] = {
        {(real / "bin" / "quillok").string(), (real / "bin" / "quillok.cfg").string(),
         (real / "bin" / "quillok.hlp").string()},
        {(real / "bin" / "sub" / ".." / "quillok").string(),
         (real / "bin" / "quillok.cfg").string(), (real / "bin" / "quillok.hlp").string()},
        {(real / "sub-link").string(), (real / "bin" / "quillok.cfg").string(),
         (real / "bin" / "quillok.hlp").string()},
        {"quillok", (real / "bin" / "quillok.cfg").string(),
         (real / "bin" / "quillok.hlp").string()},
        {"/quillok", "/quillok.cfg", "/quillok.hlp"}, // does not exist: taken as it stands
        {"not-on-path", "", ""},
        {"", "", ""},
        {"/" + std::string(kPathSize - 12, 'x') + "/q", "",
         ""},                                        // the file names would not fit: never cut
        {"/" + std::string(kPathSize, 'x'), "", ""}, // the program path itself does not fit
    };
    for (const Case& c : cases) {
        build_paths(c.program.c_str());
        EXPECT_EQ(std::string(ConfigPath), c.config) << c.program.substr(0, 60);
        EXPECT_EQ(std::string(HelpPath), c.help) << c.program.substr(0, 60);
    }
    setenv("PATH", old_path.c_str(), 1);
}

} // namespace
