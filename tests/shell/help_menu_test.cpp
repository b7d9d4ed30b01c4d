// The Help menu and the About screen: their cells, the keys and clicks that
// move, choose and leave, F1 with no help chapter, and "Get help".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kit/keys.h"
#include "kit/sed.h"
#include "shell/help_menu.h"
#include "support/screen_test.h"
#include "support/scripted_input.h"

namespace {

using kit::key_from_char;
using qtest::cells_are;
using qtest::click;
using qtest::feed;
using qtest::press;
using Help = std::pair<int, int>; // chapter, paragraph

// At namespace scope because record_help, which fills it, is installed as a plain function and has
// no fixture to reach. It outlives each test, so SetUp and the table loop empty it.
std::vector<Help> requests;
// Stands in for the help window: it notes the pair asked for and returns 0 at once, so a request
// reads no scripted event and an Esc in the input goes to the menu or About.
std::int16_t record_help(std::int16_t chapter, std::int16_t paragraph) {
    requests.emplace_back(chapter, paragraph);
    return 0;
}

// Runs each screen on scripted input and keeps the frames it presents, so a test can look at a
// window that is already gone when the call returns.
class HelpMenuTest : public qtest::HeadlessScreen {
  protected:
    void SetUp() override {
        HeadlessScreen::SetUp();
        script.record_frames = true;
        requests.clear();
        kit::set_help_request(record_help);
    }
    // The recorder comes off before the base class tears down, so later tests don't find it
    // installed.
    void TearDown() override {
        kit::set_help_request(nullptr);
        HeadlessScreen::TearDown();
    }
    // Shows the screen as it stood when the last screen ended, just before
    // it was taken off.
    void look_at_the_end() {
        // Guards the index below, since size() - 2 would wrap around with fewer than two frames. A
        // failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_GE(script.frames.size(), 2u);
        // The last frame is the one with the window removed, so the one before it still shows the
        // window. It is copied because the table loop clears script.frames between cases.
        frame_ = script.frames[script.frames.size() - 2];
        qtest::use_frame(&frame_);
    }
    kit::VScreen frame_;
};

TEST_F(HelpMenuTest, HelpMenuCells) {
    script.key(kit::kKeyEsc);
    EXPECT_EQ(help_menu(), 0);
    look_at_the_end();
    // Corner at column 55, 21 line characters, corner at 77; the item rows fill columns 56 to 76
    // between the same edges.
    EXPECT_TRUE(cells_are(3, 55, "\332" + std::string(21, '\304') + "\277", 0x1F));
    EXPECT_TRUE(cells_are(4, 55, "\263", 0x1F));
    // The current item has its hot letter in 0x74 and the rest of the bar in 0x70, padding
    // included; the other item uses 0x1E and 0x1B.
    EXPECT_TRUE(cells_are(4, 56, "A", 0x74));
    EXPECT_TRUE(cells_are(4, 57, "bout this program   ", 0x70));
    EXPECT_TRUE(cells_are(4, 77, "\263", 0x1F));
    EXPECT_TRUE(cells_are(5, 55, "\263", 0x1F));
    EXPECT_TRUE(cells_are(5, 56, "G", 0x1E));
    EXPECT_TRUE(cells_are(5, 57, "et help" + std::string(13, ' '), 0x1B));
    EXPECT_TRUE(cells_are(5, 77, "\263", 0x1F));
    EXPECT_TRUE(cells_are(6, 55, "\300" + std::string(21, '\304') + "\331", 0x1F));
    // The shadow lies one column right of the box and one row below it: column 78 from row 4, and
    // row 7 from column 56 through 78.
    for (int r = 4; r <= 7; ++r)
        EXPECT_EQ(frame_.at(r, 78).attr, 0x07) << r;
    EXPECT_TRUE(cells_are(7, 56, std::string(23, ' '), 0x07));
    EXPECT_TRUE(cells_are(3, 78, " ", 0x07)); // no shadow beside the top row
    EXPECT_TRUE(requests.empty());
}

// Each case is a full run of the menu, from its first item to the event that leaves it. The
// expected rows show that a new call starts on row 4 again, while coming back from About or the
// help keeps the current item.
TEST_F(HelpMenuTest, KeysAndClicksInTheHelpMenu) {
    using namespace kit;
    const int g = key_from_char('g'), a = key_from_char('A'), esc = kKeyEsc, enter = kKeyEnter;
    // clang-format off
    const struct {
        const char* what;
        std::vector<int> input;
        std::vector<Help> help;
        // Row 4 is About and row 5 is Get help. F1 in the menu asks for chapter 0 with the item's
        // number, 1 or 2, while choosing Get help asks for chapter 1, paragraph 0.
        int highlighted; // screen row of the highlighted item at the end
    } cases[] = {
        {"Esc returns", {esc}, {}, 4},
        {"a click outside returns", {press(12, 10)}, {}, 4},
        {"G moves without choosing", {g, esc}, {}, 5},
        {"hot letters wrap", {g, a, esc}, {}, 4},
        {"Down and Up", {kKeyDown, kKeyUp, kKeyDown, esc}, {}, 5},
        {"F1 asks with no chapter", {kKeyF1, g, kKeyF1, esc}, {{0, 1}, {0, 2}}, 5},
        {"Get help shows the main menu's help, then the menu runs again",
         {g, enter, enter, esc}, {{1, 0}, {1, 0}}, 5},
        {"a click on Get help chooses it", {click(5, 62), esc}, {{1, 0}}, 5},
        {"About, Ok, and the same item stays highlighted", {enter, enter, esc}, {}, 4},
        {"About, Esc", {enter, esc, esc}, {}, 4},
        {"About, F1 asks with no chapter", {enter, kKeyF1, esc, esc}, {{0, 1}}, 4},
        {"About, a click outside", {enter, press(23, 1), esc}, {}, 4},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        requests.clear();
        // Without this, frames of an earlier case could satisfy the size check in look_at_the_end.
        script.frames.clear();
        feed(script, c.input);
        EXPECT_EQ(help_menu(), 0);
        // An event left over would be read by the next case and shift its whole input.
        EXPECT_EQ(script.pending(), 0u);
        EXPECT_EQ(requests, c.help);
        look_at_the_end();
        // Column 60 lies inside both labels and past the hot letter at 56, so one attribute tells
        // whether the row is current. The next check makes sure the other row is not highlighted
        // too.
        EXPECT_EQ(frame_.at(c.highlighted, 60).attr, 0x70);
        EXPECT_EQ(frame_.at(c.highlighted == 4 ? 5 : 4, 60).attr, 0x1B);
        qtest::use_frame(nullptr);
        // Taken off: the screen beneath is back.
        EXPECT_EQ(kit::vscreen().at(4, 56).attr, 0x07);
    }
}

TEST_F(HelpMenuTest, AboutScreenRowByRow) {
    script.key(kit::kKeyEnter);
    EXPECT_EQ(about_screen(), 1);
    look_at_the_end();
    const std::pair<int, std::string> lines[] = {
        {1, std::string(25, ' ') + "Quillok"},
        {2, std::string(25, ' ') + std::string(7, '\304')},
        {4, "   This program was written as an easy way to protect important files"},
        {5, "   on your system from prying eyes."},
        {7, "   Quillok is a full implementation of the NBS Data Encryption Standard,"},
        {8, "   and is fully compatible with the des(1) program found on many Unix"},
        {9, "   systems.  Quillok supports CBC (Cipher Block Chaining) and ECB"},
        {10, "   (Electronic Code Book) encryption, and can support keys up to 1024"},
        {11, "   characters for added security.  Both text and binary files may be"},
        {12, "   encrypted/decrypted."},
    };
    // Inner (r, c) is screen (r + 5, c + 4); everything in 0x1B but the button.
    for (int r = 0; r < 15; ++r) {
        // Stays empty for a row missing from the table, so blank rows are checked as 72 spaces.
        std::string text;
        for (const auto& [row, line] : lines)
            if (row == r) text = line;
        text.resize(72, ' ');
        // The button covers inner columns 34 and 35, screen columns 38 and 39, so this row is
        // checked in three pieces: 34 cells, the button, and the remaining 36.
        if (r == 14) {
            EXPECT_TRUE(cells_are(19, 4, text.substr(0, 34), 0x1B));
            EXPECT_TRUE(cells_are(19, 38, "Ok", 0x70)); // the button is current
            EXPECT_TRUE(cells_are(19, 40, text.substr(36), 0x1B));
        } else {
            EXPECT_TRUE(cells_are(r + 5, 4, text, 0x1B)) << "inner row " << r;
        }
    }
    // (The rule named before it follows a literal: GCC 12 warns falsely of an
    // overlapping copy, -Wrestrict, on a literal + a temporary string.)
    const std::string rule(72, '\304');
    EXPECT_TRUE(cells_are(4, 3, "\332" + rule + "\277", 0x1F));
    for (int r = 5; r <= 19; ++r) {
        EXPECT_TRUE(cells_are(r, 3, "\263", 0x1F)) << r;
        EXPECT_TRUE(cells_are(r, 76, "\263", 0x1F)) << r;
    }
    EXPECT_TRUE(cells_are(20, 3, "\300" + rule + "\331", 0x1F));
    for (int r = 5; r <= 21; ++r)
        EXPECT_EQ(frame_.at(r, 77).attr, 0x07) << r;
    EXPECT_TRUE(cells_are(21, 4, std::string(74, ' '), 0x07));
    // The explode effect: the first outline from inner (15 / 3, 72 / 3) to (10, 48), in 0x1B.
    const bool exploded =
        std::any_of(script.frames.begin(), script.frames.end(), [](const kit::VScreen& s) {
            // The outline's corners, moved by (5, 4): inner (5, 24) is screen (10, 28) and inner
            // (10, 48) is screen (15, 52). Any frame may match, as the position in the recording
            // is not fixed here.
            return s.at(10, 28) == kit::Cell{0xDA, 0x1B} && s.at(15, 52) == kit::Cell{0xD9, 0x1B};
        });
    EXPECT_TRUE(exploded);
}

// The result is 1 when Ok is chosen and 0 when the screen is left by Esc or a click outside.
TEST_F(HelpMenuTest, AboutScreenResults) {
    using namespace kit;
    const struct {
        const char* what;
        std::vector<int> input;
        int value;
        // A click is two events, press and release. The press on Ok already ends the screen, so
        // the release stays unread; a bare press leaves nothing.
        std::size_t left; // events not read when the screen ends
    } cases[] = {
        {"Enter on Ok", {kKeyEnter}, 1, 0},
        {"a click on Ok", {click(19, 39)}, 1, 1}, // its release
        {"Esc", {kKeyEsc}, 0, 0},
        {"a click outside", {press(0, 0)}, 0, 0},
        {"other keys are ignored", {kKeyTab, key_from_char('x'), kKeyDown, kKeyEsc}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        feed(script, c.input);
        EXPECT_EQ(about_screen(), c.value);
        EXPECT_EQ(script.pending(), c.left);
        // Drains that release so the next case starts with its own input.
        while (script.pending() > 0)
            (void)script.read_event();
    }
}

} // namespace
