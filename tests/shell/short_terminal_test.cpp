// On a terminal of 24 rows: one session that opens every screen of the
// program (the bar, the selector, both pass-phrase dialogs short and
// extended, "Are you sure?", the setup dialog, the Help menu, About, a help
// window for every field, the progress message and an error's pop-up) shows
// no window or shadow below row 23, the main window ends on row 23 with its
// prompt there, and every other window stands where it stands on 25 rows,
// cell for cell.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "crypt/process_file.h"
#include "help/help_file.h"
#include "help/help_request.h"
#include "kit/backend.h"
#include "kit/display.h"
#include "kit/keys.h"
#include "kit/popup.h"
#include "kit/screen.h"
#include "kit/window.h"
#include "settings/config.h"
#include "shell/shell.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace kit;

// Every presented screen, with the lowest row that the windows above the
// main window cover then (-1 while none is shown).
class RecordingBackend final : public Backend {
  public:
    void present(const VScreen& s) override {
        frames.push_back(s);
        lowest_above_main.push_back(lowest_covered_row(1));
        lowest.push_back(lowest_covered_row(0));
    }
    Event read_event() override { return script.read_event(); }
    void pause_ms(int) override {}
    void close() override {}

    HeadlessBackend script;
    std::vector<VScreen> frames;
    std::vector<int> lowest_above_main, lowest;
};

// F1 and Esc: a help window opened and closed.
void help_here(HeadlessBackend& s) {
    s.key(kKeyF1).key(kKeyEsc);
}

void script_session(HeadlessBackend& s) {
    // The bar: help on each item.
    for (int i = 0; i < 4; ++i) {
        help_here(s);
        s.key(kKeyRight);
    }
    // Encrypt: the selector, both dialogs with help on every field, and
    // "Are you sure?" with help on both answers, then No.
    s.key(kKeyHome).key(kKeyEnter).text("data.txt\r");
    for (int dialog = 0; dialog < 2; ++dialog) {
        help_here(s);
        s.text("abc\r");
        help_here(s);
        s.key(kKeyRight);
        help_here(s);
        s.key(kKeyLeft).key(kKeyEnter);
    }
    help_here(s);
    s.key(kKeyRight);
    help_here(s);
    s.key(kKeyLeft).key(kKeyEnter);
    // Setup: help on its six fields, then extended pass phrases kept.
    s.text("s\r");
    help_here(s);
    for (int key : {kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyRight}) {
        s.key(key);
        help_here(s);
    }
    s.keys({kKeyLeft, kKeyUp}).text(" ").key(kKeyDown).key(kKeyEnter);
    // The Help menu, About, and the general help scrolled to its end.
    s.text("h\r\r\r").key(kKeyDown).key(kKeyEnter).key(kKeyEnd).key(kKeyEsc).key(kKeyEsc);
    // The extended pass-phrase dialog, with its help.
    s.text("e\rdata.txt\r");
    help_here(s);
    s.key(kKeyEsc);
    // Leaving: "Are you sure?" from the bar, Yes.
    s.key(kKeyEsc).key(kKeyRight).key(kKeyEnter);
    // The error's pop-up, closed.
    s.key(kKeyEnter);
}

class ShortTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(dir + "/data.txt") << "some text";
        // Apart from what the selector lists, which must be the same in both runs.
        fs::create_directory(dir + "/cfg");
        std::snprintf(ConfigPath, sizeof ConfigPath, "%s/cfg/quillok.cfg", dir.c_str());
        const std::string help =
            (fs::path(__FILE__).parent_path() / "../../data/quillok.hlp").string();
        help_file = std::fopen(help.c_str(), "rb");
        ASSERT_NE(help_file, nullptr) << help;
        help_reset();
        ASSERT_EQ(help_load(help_file, help_display, 4096, &kHelpPlacement), HELP_OK);
        set_help_request(help_request);
        set_process_confirm(confirm);
    }
    void TearDown() override {
        set_help_request(nullptr);
        set_popup_shadow(-1);
        vscreen().set_rows(kRows);
        help_reset();
        if (help_file != nullptr) std::fclose(help_file);
        config_reset();
    }

    // The whole session on a screen that shows `rows` rows.
    void run_session(RecordingBackend& b, int rows) {
        ConfigRecord = Config{};
        set_popup_shadow(-1);
        vscreen().set_rows(rows);
        script_session(b.script);
        open_display(&b);
        EXPECT_EQ(main_menu(), 0);
        message_nowait(("Encrypting " + std::string(60, 'p') + "...").c_str(), -1, -1, -1, -1, 0x1B,
                       Border::Plain, true);
        message_nowait(nullptr, -1, -1, -1, -1, 0x1B, Border::Plain);
        shut_down(kFatalInput); // shows the error's pop-up and closes the display
        EXPECT_EQ(b.script.pending(), 0u);
    }

    qtest::ScratchDir scratch{"quillok-short"};
    const std::string dir = scratch.dir();
    qtest::WorkingDir in_dir{dir};
    std::FILE* help_file = nullptr;
};

bool same_rows(const VScreen& a, const VScreen& b, int first, int last, int b_offset = 0) {
    for (int r = first; r <= last; ++r)
        for (int c = 0; c < kCols; ++c)
            if (!(a.at(r, c) == b.at(r + b_offset, c))) return false;
    return true;
}

TEST_F(ShortTerminal, NoWindowReachesRow24AndTheOthersKeepTheirPlaces) {
    RecordingBackend full, short24;
    run_session(full, 25);
    run_session(short24, 24);
    ASSERT_EQ(full.frames.size(), short24.frames.size());
    ASSERT_GT(full.frames.size(), 100u);

    int compared = 0, moved = 0;
    for (std::size_t i = 0; i < short24.frames.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "frame " << i);
        // The main window's opening outlines are drawn before it stands on
        // the stack, and scale with its height.
        if (full.lowest[i] < 0) continue;
        // Nothing below row 23, shadows included.
        EXPECT_LE(short24.lowest[i], 23);
        // Row 24 of the screen stays as the PC left it.
        for (int c = 0; c < kCols; ++c)
            ASSERT_EQ(short24.frames[i].at(24, c), (Cell{' ', 0x07})) << "column " << c;
        // Where the windows above the main window stay above row 23 on 25
        // rows, rows 0 to 22 are the same on 24, and row 23 of 24 is row 24
        // of 25: the main window's bottom edge and its prompt line.
        if (full.lowest_above_main[i] <= 22) {
            EXPECT_TRUE(same_rows(short24.frames[i], full.frames[i], 0, 22));
            EXPECT_TRUE(same_rows(short24.frames[i], full.frames[i], 23, 23, 1));
            ++compared;
        } else {
            ++moved; // a help window taller than the rows left above row 23
        }
    }
    EXPECT_GT(compared, 100);
    EXPECT_GT(moved, 0); // the general help, which fills the screen
}

} // namespace
