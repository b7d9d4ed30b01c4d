// The pass-phrase dialogs, headless: their cells for short and extended
// pass phrases, what typing shows and keeps, and the ways out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypt/password.h"
#include "crypt/records.h"
#include "kit/keys.h"
#include "kit/sed.h"
#include "settings/config.h"
#include "support/screen_test.h"

namespace {

using qtest::cells_are;

class DialogTest : public qtest::HeadlessScreen {
  protected:
    void SetUp() override {
        HeadlessScreen::SetUp();
        script.record_frames = true;
        saved = ConfigRecord;
        std::memset(PassPhrase, 0, sizeof PassPhrase);
        std::memset(VerifyPhrase, 0, sizeof VerifyPhrase);
    }
    void TearDown() override {
        ConfigRecord = saved;
        kit::set_help_request(nullptr);
        HeadlessScreen::TearDown();
    }
    // Runs the dialog until the script runs out, and shows the screen as the
    // last read saw it (the dialog is gone once the run has ended).
    void run_until_script_ends(int (*dialog)()) {
        EXPECT_THROW(dialog(), kit::ScriptExhausted);
        ASSERT_FALSE(script.reads.empty());
        qtest::use_frame(&script.reads.back());
    }
    Config saved{};
};

struct Look {
    const char* what;
    int (*dialog)();
    std::int16_t key_length;
    std::string top;   // the top border, from column 30
    int width;         // inner columns
    int field_col;     // screen column of the field
    std::string field; // what the field shows, current, empty
    int bracket_col;   // '[' and ']' in the window colour around an extended field; -1 none
    int abort_col;
};

TEST_F(DialogTest, DialogsLookAsGiven) {
    const std::string h = "\304";
    const Look looks[] = {
        {"Enter, short", enter_password, 0, "\332" + h + "Enter Password" + h + "\277", 16, 36,
         "[        ]", -1, 41},
        {"Enter, extended", enter_password, 1, "\332" + h + "Enter Password" + h + "\277", 16, 37,
         "        ", 36, 41},
        {"Verify, short", verify_password, 0, "\332" + h + "Verify Password" + h + "\277", 17, 37,
         "[        ]", -1, 42},
        {"Verify, extended", verify_password, 1, "\332" + h + "Verify Password" + h + "\277", 17,
         38, "        ", 37, 42},
    };
    for (const Look& l : looks) {
        SCOPED_TRACE(l.what);
        ConfigRecord.KeyLength = l.key_length;
        script.reads.clear();
        run_until_script_ends(l.dialog);
        const int right = 30 + l.width + 1;
        EXPECT_TRUE(cells_are(9, 30, l.top, 0x1F));
        // (The rule named before it follows a literal: GCC 12 warns falsely
        // of an overlapping copy, -Wrestrict, on a literal + a temporary.)
        const std::string rule(static_cast<std::size_t>(l.width), '\304');
        EXPECT_TRUE(cells_are(15, 30, "\300" + rule + "\331", 0x1F));
        for (int r = 10; r <= 14; ++r) {
            EXPECT_TRUE(cells_are(r, 30, "\263", 0x1F));
            EXPECT_TRUE(cells_are(r, right, "\263", 0x1F));
        }
        const std::string blank(static_cast<std::size_t>(l.width), ' ');
        EXPECT_TRUE(cells_are(10, 31, blank, 0x1A));
        EXPECT_TRUE(cells_are(12, 31, blank, 0x1A));
        EXPECT_TRUE(cells_are(14, 31, blank, 0x1A));
        // Row 1: " Key", the field (current, with the cursor on its first position).
        EXPECT_TRUE(cells_are(11, 31, " Key", 0x1A));
        EXPECT_TRUE(cells_are(11, l.field_col, l.field, 0x70));
        const int after = l.field_col + static_cast<int>(l.field.size());
        if (l.bracket_col >= 0) {
            EXPECT_TRUE(cells_are(11, 35, l.bracket_col == 36 ? " [" : "  [", 0x1A));
            EXPECT_TRUE(cells_are(11, after, "]", 0x1A));
        } else {
            EXPECT_TRUE(cells_are(
                11, 35, std::string(static_cast<std::size_t>(l.field_col - 35), ' '), 0x1A));
            EXPECT_TRUE(cells_are(11, after,
                                  std::string(static_cast<std::size_t>(right - after), ' '), 0x1A));
        }
        const kit::VScreen& f = script.reads.back();
        EXPECT_TRUE(f.cursor_visible());
        EXPECT_EQ(f.cursor_row(), 11);
        EXPECT_EQ(f.cursor_col(), l.field_col + (l.bracket_col >= 0 ? 0 : 1));
        // Row 3: Keep and Abort with their hot letters.
        EXPECT_TRUE(cells_are(13, 31, " ", 0x1A));
        EXPECT_TRUE(cells_are(13, 32, "K", 0x1E));
        EXPECT_TRUE(cells_are(13, 33, "eep", 0x1B));
        EXPECT_TRUE(cells_are(13, l.abort_col, "A", 0x1E));
        EXPECT_TRUE(cells_are(13, l.abort_col + 1, "bort", 0x1B));
        // The shadow: one column and one row in 0x07.
        for (int r = 10; r <= 16; ++r)
            EXPECT_EQ(f.at(r, right + 1).attr, 0x07) << r;
        for (int c = 31; c <= right + 1; ++c)
            EXPECT_EQ(f.at(16, c).attr, 0x07) << c;
    }
}

TEST_F(DialogTest, TypedTextShowsAsAsterisks) {
    ConfigRecord.KeyLength = 0;
    script.text("pass");
    run_until_script_ends(enter_password);
    EXPECT_TRUE(cells_are(11, 36, "[****    ]", 0x70));
    EXPECT_EQ(script.reads.back().cursor_col(), 41);
    qtest::use_frame(nullptr);
    // Extended: the last 7 characters and the cursor's column show.
    script.reads.clear();
    ConfigRecord.KeyLength = 1;
    script.text("0123456789");
    run_until_script_ends(verify_password);
    EXPECT_TRUE(cells_are(11, 37, "[", 0x1A));
    EXPECT_TRUE(cells_are(11, 38, "******* ", 0x70));
    EXPECT_TRUE(cells_are(11, 46, "]", 0x1A));
}

TEST_F(DialogTest, KeysToOutcomes) {
    struct Case {
        const char* what;
        std::int16_t key_length;
        std::string typed; // then the keys
        std::vector<int> keys;
        int result;
        std::string phrase; // what the variable holds afterwards
    };
    using namespace kit;
    const std::string k1001(1001, 'k');
    const Case cases[] = {
        {"Enter, Enter: Keep", 0, "secret", {kKeyEnter, kKeyEnter}, 1, "secret"},
        {"Tab to Keep", 1, "a b~", {kKeyTab, kKeyEnter}, 1, "a b~"},
        {"Keep by its hot letter",
         0,
         "x",
         {kKeyEnter, key_from_char('a'), key_from_char('k'), kKeyEnter},
         1,
         "x"},
        {"Abort", 0, "secret", {kKeyEnter, kKeyRight, kKeyEnter}, 0, "secret"},
        {"Abort by its hot letter",
         0,
         "secret",
         {kKeyEnter, key_from_char('A'), kKeyEnter},
         0,
         "secret"},
        {"Esc in the field", 0, "secret", {kKeyEsc}, 0, "secret"},
        {"Esc on Keep", 0, "", {kKeyEnter, kKeyEsc}, 0, ""},
        {"nothing typed", 0, "", {kKeyEnter, kKeyEnter}, 1, ""},
        {"short: 8 characters at most", 0, "123456789", {kKeyEnter, kKeyEnter}, 1, "12345678"},
        {"extended: 1000 at most", 1, k1001, {kKeyEnter, kKeyEnter}, 1, std::string(1000, 'k')},
        {"control characters are refused", 0, "a\037b", {kKeyEnter, kKeyEnter}, 1, "ab"},
    };
    for (int which = 0; which < 2; ++which) {
        int (*dialog)() = which == 0 ? enter_password : verify_password;
        char* phrase = which == 0 ? PassPhrase : VerifyPhrase;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(which == 0 ? "Enter: " : "Verify: ") + c.what);
            ConfigRecord.KeyLength = c.key_length;
            std::memset(phrase, 0, kPassPhraseSize);
            script.text(c.typed.c_str());
            for (int k : c.keys)
                script.key(k);
            EXPECT_EQ(dialog(), c.result);
            EXPECT_EQ(std::string(phrase), c.phrase);
            EXPECT_EQ(script.pending(), 0u);
        }
    }
}

TEST_F(DialogTest, MouseKeepAndClickOutside) {
    ConfigRecord.KeyLength = 0;
    script.text("ab").click(13, 33); // Keep
    EXPECT_EQ(enter_password(), 1);
    EXPECT_STREQ(PassPhrase, "ab");
    script.text("cd").click(13, 43); // Abort of Verify
    EXPECT_EQ(verify_password(), 0);
    script.text("ef").click(2, 2); // outside: as Esc
    EXPECT_EQ(verify_password(), 0);
}

std::vector<std::pair<int, int>> help_calls;
std::int16_t record_help(std::int16_t chapter, std::int16_t paragraph) {
    help_calls.emplace_back(chapter, paragraph);
    return 0;
}

TEST_F(DialogTest, F1AsksForTheDialogsChapter) {
    help_calls.clear();
    kit::set_help_request(record_help);
    script.keys(
        {kit::kKeyF1, kit::kKeyEnter, kit::kKeyF1, kit::kKeyRight, kit::kKeyF1, kit::kKeyEsc});
    enter_password();
    script.keys({kit::kKeyF1, kit::kKeyEsc});
    verify_password();
    const std::vector<std::pair<int, int>> want = {{2, 1}, {2, 2}, {2, 3}, {3, 1}};
    EXPECT_EQ(help_calls, want);
}

} // namespace
