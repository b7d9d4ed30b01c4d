// The template notation: text, positions, repetitions, attributes and
// fields laid out cell by cell, and malformed templates rejected.
#include <gtest/gtest.h>

#include <string>

#include "kit/fields.h"
#include "kit/sed.h"
#include "support/screen_test.h"

namespace {

using qtest::cells_are;
using qtest::chars_are;

// Feeds templates to a Sed and reads the painted cells back from a headless screen. Each rendering
// test fills the Sed through add or add_literal, passes it to open, and only then checks
// characters and attributes at screen positions. Layout state lives in the Sed between calls to
// add, so the order of those calls decides where text lands. The rejection tests need no window,
// because TemplateError comes out of add itself.
class TemplateTest : public qtest::HeadlessScreen {
  protected:
    // A 10 x 40 window at (0, 0) with a plain box: inner (r, c) is screen (r+1, c+1).
    void open(kit::Sed& sed) {
        // The attributes all differ, so a checked cell also tells its role: 0x1A is template text,
        // 0x1B a field, 0x70 the current field, 0x1E a hot letter and 0x74 the hot letter of the
        // current field.
        sed.set_colours(0x1B, 0x1A, 0x70);
        sed.set_hot_colours(0x1E, 0x74);
        sed.set_border(kit::Border::Plain);
        sed.set_border_colour(0x1F);
        sed.set_position(0, 0);
        sed.set_height(10);
        sed.set_width(40);
        sed.show();
    }
};

// One run of cells in a single attribute. A template that changes attribute takes an entry for
// each run, as the two for "@a[0x17]ab@a[0]c" do.
struct TextCase {
    const char* tmpl;
    int row, col; // inner position of the expected text
    std::string text;
    std::uint8_t attr;
};

TEST_F(TemplateTest, TextLaysOutAsTheNotationSays) {
    // A repetition multiplies its whole text, so @[3,ab] fills six cells. @a reads decimal or 0x
    // hex, and zero goes back to the window's 0x1A. Commands take no cells themselves: the c after
    // @a[0] sits at column 2, right behind ab.
    const TextCase cases[] = {
        {"abc", 0, 0, "abc", 0x1A},
        {"\n  Are you sure?", 1, 2, "Are you sure?", 0x1A},
        {"@p[3,5]x", 3, 5, "x", 0x1A},
        {"@[5, ]y", 0, 5, "y", 0x1A},
        {"@[3,ab]", 0, 0, "ababab", 0x1A},
        {"@[4,\304]", 0, 0, "\304\304\304\304", 0x1A},
        {"@a[0x17]ab@a[0]c", 0, 0, "ab", 0x17},
        {"@a[0x17]ab@a[0]c", 0, 2, "c", 0x1A},
        {"@a[30]z", 0, 0, "z", 30},
        {"@a[0x1e]\n@a[0x00]q", 1, 0, "q", 0x1A},
        {"a@]b", 0, 0, "a]b", 0x1A},
    };
    for (const TextCase& tc : cases) {
        // A new Sed for each case, since a second add would continue where the last template
        // ended.
        kit::Sed sed;
        sed.add(tc.tmpl);
        open(sed);
        EXPECT_TRUE(cells_are(tc.row + 1, tc.col + 1, tc.text, tc.attr)) << "template " << tc.tmpl;
    }
    // The printf conversions of a template, filled in before it is laid out.
    kit::Sed sed;
    // The arguments supply the position as well as the text: this becomes "@p[2,4]n=007", and
    // inner (2, 4) is screen (3, 5).
    sed.add("@p[%d,%d]%s=%03d", 2, 4, "n", 7);
    open(sed);
    EXPECT_TRUE(cells_are(3, 5, "n=007", 0x1A));
}

TEST_F(TemplateTest, LayoutContinuesAcrossTemplates) {
    kit::Sed sed;
    sed.add("\n ab");
    // Starts at inner column 3, right after the blank and "ab" of the first template.
    sed.add("cd");
    sed.add("\nef");
    open(sed);
    EXPECT_TRUE(chars_are(2, 1, " abcd"));
    EXPECT_TRUE(chars_are(3, 1, "ef"));
}

TEST_F(TemplateTest, FieldsShowTheirContentAndHotLetter) {
    kit::Sed sed;
    sed.add("@p[1,2]@fd2h0[Encrypt]", kit::menu_item, "Encrypt file", "1");
    sed.add("@p[1,13]@fd2h0[Help [F1@]]", kit::menu_item, "Help", "4");
    // The number after h counts from zero within the content, blanks included, so h1 picks the N.
    sed.add("@p[3,3]@fd2h1[ No ]", kit::menu_item, nullptr, "0");
    // "Get help" is 8 characters and the repetition adds 13 blanks, which gives the shown width of
    // 21.
    sed.add("@p[5,0]@fd2h0[Get help@[13, ]]", kit::menu_item, nullptr, "2");
    open(sed);
    // The first field is current from the start.
    EXPECT_TRUE(cells_are(2, 3, "E", 0x74));
    EXPECT_TRUE(cells_are(2, 4, "ncrypt", 0x70));
    EXPECT_TRUE(cells_are(2, 14, "H", 0x1E));
    EXPECT_TRUE(cells_are(2, 15, "elp [F1]", 0x1B));
    EXPECT_TRUE(cells_are(4, 4, " ", 0x1B));
    EXPECT_TRUE(cells_are(4, 5, "N", 0x1E));
    EXPECT_TRUE(cells_are(4, 6, "o ", 0x1B));
    EXPECT_TRUE(cells_are(6, 2, "et help             ", 0x1B));
    EXPECT_EQ(sed.field(3).shown_width(), 21);
}

TEST_F(TemplateTest, EntryPositionsAndScrollingWidth) {
    char buf8[9] = "";
    char buf1000[1025] = "";
    kit::Sed sed;
    sed.add("@p[1,5]@f[[@[8,#]@]]", kit::var(buf8), kit::hidden_entry);
    // Here the brackets are template text outside the field, and w8 narrows only what is shown:
    // the field keeps its 1000 entry positions.
    sed.add("@p[3,5][@fw8[@[1000,#]]]", kit::var(buf1000), kit::hidden_entry);
    sed.add("x");
    open(sed);
    EXPECT_EQ(sed.field(0).entries, 8);
    EXPECT_EQ(sed.field(0).content.size(), 10u);
    EXPECT_TRUE(cells_are(2, 6, "[        ]", 0x70)); // current from the start
    EXPECT_EQ(sed.field(1).entries, 1000);
    EXPECT_EQ(sed.field(1).shown_width(), 8);
    // "[" before the field, 8 columns, then "]" and the next template's text.
    EXPECT_TRUE(chars_are(4, 6, "[        ]x"));
    EXPECT_TRUE(cells_are(4, 7, "        ", 0x1B));
}

TEST_F(TemplateTest, RepetitionLimitIsExactlyAThousand) {
    char buf[1001];
    kit::Sed ok;
    EXPECT_NO_THROW(ok.add("@f[@[1000,#]]", kit::var(buf), kit::hidden_entry));
    // The limit is on the characters produced, not on the count: 500 times "ab" is exactly 1000,
    // while 501 times makes 1002.
    EXPECT_NO_THROW(ok.add("@[500,ab]"));
    kit::Sed bad;
    EXPECT_THROW(bad.add("@[1001, ]"), kit::TemplateError);
    EXPECT_THROW(bad.add("@[501,ab]"), kit::TemplateError);
}

TEST(TemplateErrors, MalformedTemplatesAreRejected) {
    char small[4];
    const char* bad[] = {
        "@",         "@x",         "@p[1]",     "@p[1,2", "@p[a,2]", "@[3,abc",
        "@a[0x]",    "@a[256]",    "@a[0x100]", "@f",     "@f[abc",  "@fq[x]",
        "@fh5[abc]", "@f{name[x]", "@fw0[x]",   "@f[@p]", "%q",      "@p[9999999999,0]",
    };
    for (const char* t : bad) {
        kit::Sed sed;
        EXPECT_THROW(sed.add(t, kit::menu_item, nullptr, nullptr), kit::TemplateError) << t;
    }
    kit::Sed sed;
    EXPECT_THROW(sed.add("@f[x]"), kit::TemplateError); // no kind
    EXPECT_THROW(sed.add("@fd2[x]", kit::menu_item, "p"),
                 kit::TemplateError);                     // too few data values
    EXPECT_THROW(sed.add("x", 5), kit::TemplateError);    // an unused argument
    EXPECT_THROW(sed.add("%d", "s"), kit::TemplateError); // a string for %d
    // Eight entry positions against a variable of four chars.
    EXPECT_THROW(sed.add("@f[@[8,#]]", kit::var(small), kit::hidden_entry), kit::TemplateError);
    EXPECT_THROW(sed.add("@f[#]", kit::hidden_entry), kit::TemplateError); // no variable
}

TEST_F(TemplateTest, LiteralTextKeepsCommandCharacters) {
    kit::Sed sed;
    // Neither the percent sign nor @p is interpreted here, but the newline still starts a new row.
    sed.add_literal("50% @p[1,1] done\nx");
    open(sed);
    EXPECT_TRUE(chars_are(1, 1, "50% @p[1,1] done"));
    EXPECT_TRUE(chars_are(2, 1, "x"));
}

} // namespace
