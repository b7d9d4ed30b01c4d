// The entry fields: the line-editing keys (over whole characters), and text of the user's locale
// kept as the bytes typed, shown one cell per character and limited by its
// bytes, a character that does not fit refused with the bell.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "kit/fields.h"
#include "kit/keys.h"
#include "kit/sed.h"
#include "kit/text_entry.h"
#include "support/screen_test.h"

namespace {

using qtest::cells_are;

// A visible 20-byte field and a hidden 8-byte one at screen rows 11 and
// 12, column 32.
class EntryTest : public qtest::HeadlessScreen {
  protected:
    void SetUp() override {
        HeadlessScreen::SetUp();
        saved_locale_ = std::setlocale(LC_CTYPE, nullptr);
        ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    }
    void TearDown() override {
        std::setlocale(LC_CTYPE, saved_locale_.c_str());
        HeadlessScreen::TearDown();
    }
    void build(kit::Sed& sed) {
        sed.add("@p[1,1]@f[@[20,#]]", kit::var(text_), kit::text_entry);
        sed.add("@p[2,1]@f[@[8,#]]", kit::var(hidden_), kit::hidden_entry);
        sed.set_colours(0x1B, 0x1A, 0x70);
        sed.set_position(9, 30);
        sed.set_height(4);
        sed.set_width(24);
    }
    char text_[21] = "";
    char hidden_[9] = "";
    std::string saved_locale_;
};

TEST_F(EntryTest, LineEditingKeys) {
    using namespace kit;
    const int X = key_from_char('X');
    struct Case {
        const char* what;
        const char* typed;
        std::vector<int> keys;
        const char* result;
    };
    const Case cases[] = {
        {"Ctrl-A to the start", "abc", {kKeyCtrlA, X}, "Xabc"},
        {"Home to the start", "abc", {kKeyHome, X}, "Xabc"},
        {"Ctrl-E to the end", "abc", {kKeyHome, kKeyCtrlE, X}, "abcX"},
        {"End to the end", "abc", {kKeyHome, kKeyEnd, X}, "abcX"},
        {"Ctrl-U erases to the start", "abcdef", {kKeyLeft, kKeyLeft, kKeyCtrlU}, "ef"},
        {"Ctrl-U at the start erases nothing", "abc", {kKeyHome, kKeyCtrlU}, "abc"},
        {"Ctrl-K erases to the end", "abcdef", {kKeyLeft, kKeyLeft, kKeyCtrlK}, "abcd"},
        {"Ctrl-K at the end erases nothing", "abc", {kKeyCtrlK}, "abc"},
        {"Ctrl-W erases the word before", "one two", {kKeyCtrlW}, "one "},
        {"Ctrl-W takes the blanks before the word too", "one two  ", {kKeyCtrlW}, "one "},
        {"Ctrl-W stops at a slash", "dir/sub/name", {kKeyCtrlW, kKeyCtrlW}, "dir/"},
        {"Ctrl-W in the middle", "one two", {kKeyLeft, kKeyLeft, kKeyCtrlW}, "one wo"},
        {"Ctrl-W at the start", "abc", {kKeyHome, kKeyCtrlW}, "abc"},
        {"Delete under the cursor", "abc", {kKeyHome, kKeyDelete}, "bc"},
        {"Delete at the end", "abc", {kKeyDelete}, "abc"},
        {"Backspace before the cursor", "abc", {kKeyLeft, kKeyBackspace}, "ac"},
        {"other control keys are not text", "ab", {kKeyCtrlC, kKeyCtrlL}, "ab"},
        // Over characters of several bytes, whole characters.
        {"Backspace over a character", "a\xc3\xa4", {kKeyBackspace}, "a"},
        {"Delete of a character", "\xc3\xa4z", {kKeyHome, kKeyDelete}, "z"},
        {"Left over a character",
         "a\xe2\x82\xac",
         {kKeyLeft, key_from_char('b')},
         "ab\xe2\x82\xac"},
        {"Ctrl-W over a word of them", "x \xc3\xa4\xc3\xb6", {kKeyCtrlW}, "x "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit::Sed sed;
        build(sed);
        text_[0] = '\0';
        script.text(c.typed);
        for (int k : c.keys)
            script.key(k);
        script.key(kKeyEnter).key(kKeyEsc);
        EXPECT_EQ(sed.run(), 0);
        EXPECT_STREQ(text_, c.result);
    }
}

TEST_F(EntryTest, CharactersOfTheLocaleAreTheirBytesInOneCellEach) {
    kit::Sed sed;
    build(sed);
    // a-umlaut is 0x84 in code page 437, the euro sign has no cell there.
    script.text("p\xc3\xa4\xe2\x82\xac!").key(kit::kKeyEnter);
    script.text("\xc3\xa4\xc3\xb6");
    EXPECT_THROW(sed.run(), kit::ScriptExhausted);
    EXPECT_TRUE(cells_are(11, 32, "p\x84?!" + std::string(16, ' '), 0x1B));
    EXPECT_TRUE(cells_are(12, 32, "**      ", 0x70));
    EXPECT_EQ(kit::vscreen().cursor_col(), 34); // after the two characters, not four bytes
    script.key(kit::kKeyEsc);
    EXPECT_EQ(sed.run(), 0);
    EXPECT_STREQ(text_, "p\xc3\xa4\xe2\x82\xac!");
    EXPECT_STREQ(hidden_, "\xc3\xa4\xc3\xb6");
}

// The limit counts the field's bytes: a character whose bytes do not all
// fit is refused whole, with the bell, and never cut.
TEST_F(EntryTest, ACharacterThatDoesNotFitIsRefusedWithTheBell) {
    kit::Sed sed;
    build(sed);
    script.key(kit::kKeyEnter);
    script.text("p\xc3\xa4sswo"); // 8 bytes in 7 characters, one byte left
    script.text("\xc3\xb6");      // two bytes: refused
    script.text("d");             // one: taken
    script.text("e");             // full: refused
    script.key(kit::kKeyEsc);
    EXPECT_EQ(sed.run(), 0);
    EXPECT_STREQ(hidden_, "p\xc3\xa4sswod");
    EXPECT_EQ(script.beeps(), 2);
}

// Outside UTF-8 every byte is a character of its own, as an 8-bit locale has
// it: kept, shown as the code page's '?' where the locale gives no glyph.
TEST_F(EntryTest, EightBitBytesAreKeptOneByOne) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    kit::Sed sed;
    build(sed);
    script.key(kit::kKeyEnter).text("\xe9\xe8").key(kit::kKeyBackspace).key(kit::kKeyEsc);
    EXPECT_EQ(sed.run(), 0);
    EXPECT_STREQ(hidden_, "\xe9");
}

} // namespace
