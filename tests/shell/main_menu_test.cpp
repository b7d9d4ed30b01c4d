// The main menu bar and the confirmation, headless: their exact cells, and
// keys to outcomes.
#include <gtest/gtest.h>

#include <vector>

#include "crypt/records.h"
#include "kit/keys.h"
#include "kit/sed.h"
#include "shell/shell.h"
#include "support/screen_test.h"

namespace {

using qtest::cells_are;
using qtest::chars_are;

class MainMenuTest : public qtest::HeadlessScreen {
  protected:
    void SetUp() override {
        HeadlessScreen::SetUp();
        script.record_frames = true;
    }
    // The screen as it stood when the n-th scripted event was read.
    void look_at_read(std::size_t n) { qtest::use_frame(&script.reads.at(n)); }
    static int key(char c) { return kit::key_from_char(static_cast<unsigned char>(c)); }
    // Esc, then Yes: ends the menu.
    void leave() { script.keys({kit::kKeyEsc, key('y'), kit::kKeyEnter}); }
};

TEST_F(MainMenuTest, BarCells) {
    leave();
    EXPECT_EQ(main_menu(), 0);
    look_at_read(0);
    EXPECT_TRUE(cells_are(
        0, 0, "\332" + std::string(35, '\304') + "Quillok" + std::string(36, '\304') + "\277",
        0x1F));
    EXPECT_TRUE(cells_are(1, 0, "\263", 0x1F));
    EXPECT_TRUE(cells_are(1, 1, std::string(78, ' '), 0x1A));
    EXPECT_TRUE(cells_are(1, 79, "\263", 0x1F));
    EXPECT_TRUE(cells_are(2, 1, "  ", 0x1A));
    EXPECT_TRUE(cells_are(2, 3, "E", 0x74));
    EXPECT_TRUE(cells_are(2, 4, "ncrypt", 0x70));
    EXPECT_TRUE(cells_are(2, 10, "    ", 0x1A));
    EXPECT_TRUE(cells_are(2, 14, "D", 0x1E));
    EXPECT_TRUE(cells_are(2, 15, "ecrypt", 0x1B));
    EXPECT_TRUE(cells_are(2, 25, "S", 0x1E));
    EXPECT_TRUE(cells_are(2, 26, "etup", 0x1B));
    EXPECT_TRUE(cells_are(2, 30, std::string(38, ' '), 0x1A));
    EXPECT_TRUE(cells_are(2, 68, "H", 0x1E));
    EXPECT_TRUE(cells_are(2, 69, "elp [F1]", 0x1B));
    EXPECT_TRUE(cells_are(2, 77, "  ", 0x1A));
    for (int r = 3; r <= 23; ++r)
        EXPECT_TRUE(cells_are(r, 1, std::string(78, ' '), 0x1A)) << r;
    EXPECT_TRUE(cells_are(24, 0, "\300Encrypt file" + std::string(66, '\304') + "\331", 0x1F));
}

TEST_F(MainMenuTest, EscThenEnterStaysOnTheBar) {
    script.keys({kit::kKeyEsc, kit::kKeyEnter});
    leave();
    EXPECT_EQ(main_menu(), 0);
    EXPECT_EQ(script.pending(), 0u);
    // After the No, the bar is back and takes the next Esc.
    look_at_read(2);
    EXPECT_TRUE(chars_are(2, 3, "Encrypt"));
    EXPECT_TRUE(cells_are(10, 31, std::string(17, ' '), 0x1A));
}

TEST_F(MainMenuTest, EscThenYesOrRightEnterEnds) {
    const std::vector<std::vector<int>> ways = {
        {kit::kKeyEsc, key('Y'), kit::kKeyEnter},
        {kit::kKeyEsc, key('y'), kit::kKeyEnter},
        {kit::kKeyEsc, kit::kKeyRight, kit::kKeyEnter},
        {kit::kKeyEsc, kit::kKeyTab, kit::kKeyEnter},
    };
    for (const auto& keys : ways) {
        for (int k : keys)
            script.key(k);
        EXPECT_EQ(main_menu(), 0);
        EXPECT_EQ(script.pending(), 0u);
    }
}

TEST_F(MainMenuTest, HotLettersMoveWithoutChoosingAndThePromptFollows) {
    script.keys({key('d'), key('S'), key('h'), key('e'), key('x')});
    leave();
    EXPECT_EQ(main_menu(), 0);
    const char* prompts[] = {"Decrypt file", "Configure program", "Get help and information",
                             "Encrypt file", "Encrypt file"};
    for (std::size_t i = 0; i < 5; ++i) {
        look_at_read(i + 1);
        const std::string p = prompts[i];
        EXPECT_TRUE(cells_are(24, 1, p + "\304", 0x1F)) << p;
    }
    look_at_read(1);
    EXPECT_TRUE(cells_are(2, 14, "D", 0x74));
    EXPECT_TRUE(cells_are(2, 3, "E", 0x1E));
}

TEST_F(MainMenuTest, DecryptSetsDirectionAndTheHighlightStays) {
    Direction = 1;
    // Esc leaves the file selector, then Setup.
    script.keys({key('d'), kit::kKeyEnter, kit::kKeyEsc, key('s'), kit::kKeyEnter, kit::kKeyEsc});
    leave();
    EXPECT_EQ(main_menu(), 0);
    EXPECT_EQ(Direction, 0);
    look_at_read(6); // after Setup returned
    EXPECT_TRUE(cells_are(2, 25, "S", 0x74));
    EXPECT_TRUE(chars_are(24, 1, "Configure program"));
}

TEST_F(MainMenuTest, ConfirmationCells) {
    leave();
    main_menu();
    look_at_read(1); // the confirmation waits for its first key
    // (Strings named before they follow a literal: GCC 12 warns falsely of
    // an overlapping copy, -Wrestrict, on a literal + a temporary string.)
    const std::string rule(17, '\304'), blank(17, ' ');
    EXPECT_TRUE(cells_are(9, 30, "\332" + rule + "\277", 0x4F));
    EXPECT_TRUE(cells_are(10, 30, "\263" + blank + "\263", 0x4F));
    EXPECT_TRUE(cells_are(11, 31, "  Are you sure?  ", 0x4F));
    EXPECT_TRUE(cells_are(12, 31, std::string(17, ' '), 0x4F));
    EXPECT_TRUE(cells_are(13, 31, "   ", 0x4F));
    EXPECT_TRUE(cells_are(13, 34, " ", 0x70));
    EXPECT_TRUE(cells_are(13, 35, "N", 0x74));
    EXPECT_TRUE(cells_are(13, 36, "o ", 0x70));
    EXPECT_TRUE(cells_are(13, 38, " ", 0x4F));
    EXPECT_TRUE(cells_are(13, 39, " ", 0x4F));
    EXPECT_TRUE(cells_are(13, 40, "Y", 0x4E));
    EXPECT_TRUE(cells_are(13, 41, "es ", 0x4F));
    EXPECT_TRUE(cells_are(15, 30, "\300" + rule + "\331", 0x4F));
    // Shadow: column 49 from row 10 down to row 16, and row 16 from column 31.
    for (int r = 10; r <= 16; ++r)
        EXPECT_EQ(script.reads.at(1).at(r, 49).attr, 0x07) << r;
    EXPECT_TRUE(cells_are(16, 31, std::string(19, ' '), 0x07));
}

std::vector<std::pair<int, int>> help_asked;
std::int16_t record_help(std::int16_t chapter, std::int16_t paragraph) {
    help_asked.emplace_back(chapter, paragraph);
    return 0;
}

TEST_F(MainMenuTest, F1AsksForTheScreensChapterAndTheFieldsNumber) {
    help_asked.clear();
    kit::set_help_request(record_help);
    script.keys({kit::kKeyF1, key('s'), kit::kKeyF1, kit::kKeyEnd, kit::kKeyF1});
    script.keys({kit::kKeyEsc, kit::kKeyF1, kit::kKeyRight, kit::kKeyF1, kit::kKeyEnter});
    EXPECT_EQ(main_menu(), 0);
    kit::set_help_request(nullptr);
    const std::vector<std::pair<int, int>> expected = {{1, 1}, {1, 3}, {1, 4}, {4, 1}, {4, 2}};
    EXPECT_EQ(help_asked, expected);
}

// The click lands on the confirmation's screen and answers No: the menu
// runs on, back on the bar, and it is the Yes that follows which ends it.
TEST_F(MainMenuTest, ClickOutsideTheConfirmationIsNo) {
    script.key(kit::kKeyEsc).click(0, 0);
    leave();
    EXPECT_EQ(main_menu(), 0);
    EXPECT_EQ(script.pending(), 0u);
    look_at_read(1); // the click
    EXPECT_TRUE(chars_are(11, 33, "Are you sure?"));
    look_at_read(3); // the next Esc: the confirmation is gone
    EXPECT_TRUE(chars_are(2, 3, "Encrypt"));
    EXPECT_TRUE(cells_are(10, 31, std::string(17, ' '), 0x1A));
}

} // namespace
