// What the file selector's tests share: the look of the program's
// selector, and a small directory to browse, made the working directory
// for the test.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/file_selector.h"
#include "kit/popup.h"
#include "support/scratch_dir.h"
#include "support/screen_test.h"

namespace qtest {

inline constexpr kit::FileSelectorLook kLook = {
    .row = 4,
    .col = 17,
    .field = 0x1B,
    .window = 0x1F,
    .current = 0x70,
    .hot = 0x1E,
    .current_hot = 0x74,
    .title = " Select file ",
    .help_chapter = 0,
};

inline std::string cwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

// A small directory to browse, made the working directory for the test:
//   alpha/ (inner.txt)  beta/  README  a.dat  b.txt  c.txt
class FileSelectorTest : public qtest::HeadlessScreen {
  protected:
    void SetUp() override {
        HeadlessScreen::SetUp();
        std::filesystem::create_directory(dir + "/alpha");
        std::filesystem::create_directory(dir + "/beta");
        for (const char* f : {"README", "a.dat", "b.txt", "c.txt", "alpha/inner.txt"})
            std::ofstream(dir + "/" + f) << "x";
        kit::set_popup_shadow(-1);
    }
    void TearDown() override { HeadlessScreen::TearDown(); }

    // Runs the selector with the pattern "*.*" on the script given so far.
    int select(char* path, std::size_t size, const kit::FileSelectorLook& look = kLook) {
        std::snprintf(path, size, "*.*");
        return kit::file_selector(path, size, look);
    }

    // Runs the selector until the script runs out, and shows the screen as
    // it stood then (the selector is gone once the run has ended).
    void run_until_script_ends(const kit::FileSelectorLook& look = kLook) {
        script.record_frames = true;
        script.reads.clear();
        qtest::use_frame(nullptr);
        char path[PATH_MAX];
        EXPECT_THROW(select(path, sizeof path, look), kit::ScriptExhausted);
        ASSERT_FALSE(script.reads.empty());
        qtest::use_frame(&script.reads.back()); // as the read that ran out saw it
    }

    // The list rows (screen rows 10 to 18, columns 20 to 49), blank-padded.
    ::testing::AssertionResult list_is(const std::vector<std::string>& items, int current = -1) {
        for (int i = 0; i < 9; ++i) {
            std::string s =
                i < static_cast<int>(items.size()) ? items[static_cast<std::size_t>(i)] : "";
            s.resize(30, ' ');
            auto r = qtest::cells_are(10 + i, 20, s, i == current ? 0x70 : 0x1B);
            if (!r) return r << "\nlist row " << i;
        }
        return ::testing::AssertionSuccess();
    }

    qtest::ScratchDir scratch{"quillok-sel"};
    const std::string dir = scratch.dir();
    qtest::WorkingDir in_dir{dir};
};

} // namespace qtest
