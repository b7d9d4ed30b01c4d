// The file selector: its window cell by cell, patterns, entering
// directories, accepting typed and listed names, leaving, and the working
// directory left as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/dir_listing.h"
#include "kit/fields.h"
#include "kit/file_selector.h"
#include "kit/file_selector_fixture.h"
#include "kit/keys.h"
#include "kit/popup.h"
#include "kit/text_entry.h"
#include "support/screen_test.h"

namespace {

namespace fs = std::filesystem;
using qtest::cells_are;
using qtest::chars_are;
using qtest::cwd;
using qtest::FileSelectorTest;
using qtest::kLook;

TEST_F(FileSelectorTest, OpensTitledWithThePatternInTheNameField) {
    run_until_script_ends();
    // Border and title: (44 - 13) / 2 = 15 columns past the inner left edge.
    EXPECT_TRUE(cells_are(4, 17,
                          "\332" + std::string(15, '\304') + " Select file " +
                              std::string(16, '\304') + "\277",
                          0x1F));
    EXPECT_TRUE(cells_are(20, 17, "\300" + std::string(44, '\304') + "\331", 0x1F));
    EXPECT_TRUE(cells_are(5, 17, "\263" + std::string(44, ' ') + "\263", 0x1F));
    // Name field, current, holding the pattern, with the cursor after it.
    EXPECT_TRUE(cells_are(6, 17, "\263 Name: ", 0x1F));
    EXPECT_TRUE(cells_are(6, 25, "*.*" + std::string(32, ' '), 0x70));
    EXPECT_TRUE(cells_are(6, 60, "  \263", 0x1F));
    const kit::VScreen& f = script.reads.back();
    EXPECT_TRUE(f.cursor_visible());
    EXPECT_EQ(f.cursor_row(), 6);
    EXPECT_EQ(f.cursor_col(), 28);
    // The directory and the framed list: directories first, then the files.
    EXPECT_TRUE(cells_are(8, 19, dir + std::string(42 - dir.size(), ' '), 0x1F));
    EXPECT_TRUE(cells_are(9, 19, "\332" + std::string(30, '\304') + "\277", 0x1F));
    EXPECT_TRUE(list_is({"../", "alpha/", "beta/", "README", "a.dat", "b.txt", "c.txt"}));
    EXPECT_TRUE(cells_are(10, 19, "\263", 0x1F));
    EXPECT_TRUE(cells_are(18, 50, "\263", 0x1F));
    EXPECT_TRUE(cells_are(19, 19, "\300" + std::string(30, '\304') + "\331", 0x1F));
    // OK and Cancel with their hot letters.
    EXPECT_TRUE(cells_are(11, 53, "   ", 0x1B));
    EXPECT_TRUE(cells_are(11, 56, "O", 0x1E));
    EXPECT_TRUE(cells_are(11, 57, "K   ", 0x1B));
    EXPECT_TRUE(cells_are(13, 53, " ", 0x1B));
    EXPECT_TRUE(cells_are(13, 54, "C", 0x1E));
    EXPECT_TRUE(cells_are(13, 55, "ancel ", 0x1B));
    // The shadow of pop-ups, one column and one row.
    for (int r = 5; r <= 21; ++r)
        EXPECT_EQ(f.at(r, 63).attr, 0x08) << r;
    for (int c = 18; c <= 63; ++c)
        EXPECT_EQ(f.at(21, c).attr, 0x08) << c;
    // The shadow of later pop-ups is its caller's to set.
    EXPECT_EQ(kit::popup_shadow(), -1);
}

TEST_F(FileSelectorTest, PatternChangesTheList) {
    script.keys({kit::kKeyBackspace, kit::kKeyBackspace, kit::kKeyBackspace})
        .text("*.txt")
        .key(kit::kKeyEnter);
    run_until_script_ends();
    EXPECT_TRUE(cells_are(6, 25, "*.txt" + std::string(30, ' '), 0x70));
    EXPECT_TRUE(list_is({"../", "alpha/", "beta/", "b.txt", "c.txt"}));
}

TEST_F(FileSelectorTest, TypedDirectoryIsEnteredWithThePattern) {
    script.key(kit::kKeyHome).keys({kit::kKeyDelete, kit::kKeyDelete, kit::kKeyDelete});
    script.text("?.txt").key(kit::kKeyEnter).key(kit::kKeyHome);
    for (int i = 0; i < 5; ++i)
        script.key(kit::kKeyDelete);
    script.text("alpha").key(kit::kKeyEnter);
    run_until_script_ends();
    const std::string alpha = dir + "/alpha";
    EXPECT_TRUE(chars_are(8, 19, alpha + std::string(42 - alpha.size(), ' ')));
    EXPECT_TRUE(cells_are(6, 25, "?.txt", 0x70)); // the name field shows the pattern again
    EXPECT_TRUE(list_is({"../"}));                // inner.txt does not match ?.txt
}

TEST_F(FileSelectorTest, ListEntersDirectoriesAndParent) {
    // Tab to the list (on ".."), Down to alpha, Enter; then ".." back up.
    script.keys({kit::kKeyTab, kit::kKeyDown, kit::kKeyEnter});
    run_until_script_ends();
    EXPECT_TRUE(chars_are(8, 19, dir + "/alpha "));
    EXPECT_TRUE(list_is({"../", "inner.txt"}, 0));
    script.reads.clear();
    qtest::use_frame(nullptr);
    script.keys({kit::kKeyTab, kit::kKeyDown, kit::kKeyEnter, kit::kKeyEnter});
    run_until_script_ends();
    EXPECT_TRUE(chars_are(8, 19, dir + " "));
    EXPECT_TRUE(list_is({"../", "alpha/", "beta/", "README", "a.dat", "b.txt", "c.txt"}, 0));
}

TEST_F(FileSelectorTest, ListScrollsThroughMoreItemsThanRows) {
    for (int i = 0; i < 12; ++i)
        std::ofstream(dir + "/f" + std::to_string(10 + i)) << "x";
    // 19 items: End shows the last nine rows with the last one current.
    script.keys({kit::kKeyTab, kit::kKeyEnd});
    run_until_script_ends();
    EXPECT_TRUE(list_is({"f13", "f14", "f15", "f16", "f17", "f18", "f19", "f20", "f21"}, 8));
    script.reads.clear();
    qtest::use_frame(nullptr);
    // PgUp moves a page up from the last item (row 0 now shows item 9);
    // Up on the first row scrolls by one.
    script.keys({kit::kKeyTab, kit::kKeyEnd, kit::kKeyPgUp, kit::kKeyUp});
    run_until_script_ends();
    EXPECT_TRUE(list_is({"f11", "f12", "f13", "f14", "f15", "f16", "f17", "f18", "f19"}, 0));
    script.reads.clear();
    qtest::use_frame(nullptr);
    // PgDn from the top: item 9 on the last row.
    script.keys({kit::kKeyTab, kit::kKeyPgDn});
    run_until_script_ends();
    EXPECT_TRUE(
        list_is({"alpha/", "beta/", "README", "a.dat", "b.txt", "c.txt", "f10", "f11", "f12"}, 8));
}

// One step of a scripted input: a key, typed text (with the fixture's
// directory in front when `in_dir`), or a click.
struct Step {
    int key = 0;
    const char* text = nullptr;
    bool in_dir = false;
    int row = -1, col = -1;
};
Step key(int k) {
    return {.key = k};
}
Step type(const char* t) {
    return {.text = t};
}
Step type_in_dir(const char* t) {
    return {.text = t, .in_dir = true};
}
Step click(int r, int c) {
    return {.row = r, .col = c};
}

TEST_F(FileSelectorTest, AcceptsAndLeaves) {
    struct Case {
        const char* what;
        std::vector<Step> steps; // the name field holds "*.*" at first: "\b\b\b" clears it
        int result;
        std::string path; // after the fixture directory; "" = empty
    };
    using namespace kit;
    const Case cases[] = {
        {"plain name", {type("\b\b\bb.txt\r")}, 1, "/b.txt"},
        {"relative path", {type("\b\b\balpha/inner.txt\r")}, 1, "/alpha/inner.txt"},
        {"absolute path", {type("\b\b\b"), type_in_dir("/c.txt\r")}, 1, "/c.txt"},
        {"a name not yet there", {type("\b\b\bnew.bin\r")}, 1, "/new.bin"},
        {"typed after entering a directory",
         {type("\b\b\balpha\r\b\b\binner.txt\r")},
         1,
         "/alpha/inner.txt"},
        {"Enter on the list", {key(kKeyTab), key(kKeyEnd), key(kKeyEnter)}, 1, "/c.txt"},
        {"first letter on the list", {key(kKeyTab), type("bb\r")}, 1, "/b.txt"}, // beta/, b.txt
        {"click on a list row", {click(14, 25)}, 1, "/a.dat"},                   // the fifth row
        // Past the last item: c.txt becomes current, not chosen.
        {"click on an empty row, then OK",
         {click(18, 25), click(6, 30), type("\b\b\bREADME"), click(11, 55)},
         1,
         "/README"},
        {"OK by keys",
         {type("\b\b\ba.dat"), key(kKeyShiftTab), key(kKeyShiftTab), key(kKeyEnter)},
         1,
         "/a.dat"},
        {"Esc", {type("\b\b\bb.txt"), key(kKeyEsc)}, 0, ""},
        {"Esc on the list", {key(kKeyTab), key(kKeyEsc)}, 0, ""},
        {"Cancel by keys", {key(kKeyShiftTab), key(kKeyEnter)}, 0, ""},
        {"Cancel by its hot letter", {key(kKeyShiftTab), type("oc\r")}, 0, ""},
        {"click on Cancel", {click(13, 56)}, 0, ""},
        {"click outside", {click(0, 0)}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Step& st : c.steps) {
            if (st.text != nullptr)
                script.text(((st.in_dir ? dir : "") + st.text).c_str());
            else if (st.row >= 0)
                script.click(st.row, st.col);
            else
                script.key(st.key);
        }
        char path[PATH_MAX];
        EXPECT_EQ(select(path, sizeof path), c.result);
        EXPECT_EQ(path, c.path.empty() ? "" : dir + c.path);
        EXPECT_EQ(cwd(), dir);
        EXPECT_LE(script.pending(), 1u); // at most the release of a last click
    }
}

TEST_F(FileSelectorTest, PathThatWouldNotFitIsNotAccepted) {
    // Room for the directory, '/' and five characters, and the zero.
    const std::size_t size = dir.size() + 7;
    std::vector<char> path(size);
    script.keys({kit::kKeyBackspace, kit::kKeyBackspace, kit::kKeyBackspace});
    script.text("README").key(kit::kKeyEnter).key(kit::kKeyEsc); // one too many
    std::snprintf(path.data(), size, "*.*");
    EXPECT_EQ(kit::file_selector(path.data(), size, kLook), 0);
    EXPECT_STREQ(path.data(), "");
    script.keys({kit::kKeyBackspace, kit::kKeyBackspace, kit::kKeyBackspace});
    script.text("b.txt").key(kit::kKeyEnter);
    std::snprintf(path.data(), size, "*.*");
    EXPECT_EQ(kit::file_selector(path.data(), size, kLook), 1);
    EXPECT_EQ(std::string(path.data()), dir + "/b.txt");
}

TEST(NameMatches, WildcardsAndTheDosAllPattern) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"*.*", "README", true},
        {"*.*", ".hidden", true},
        {"*.*", "a.b.c", true},
        {"*.txt", "a.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"*.txt", "A.TXT", false},
        {"?.dat", "a.dat", true},
        {"?.dat", "ab.dat", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
        {"a*b*c", "abcbc", true},
        {"**x", "x", true},
        {"*", "", true},
        {"a.*", "a", true},
        {"a.*", "a.b", true},
        {"a.*", "ab", false},
        {"README", "README", true},
        {"README", "README2", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kit::name_matches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

} // namespace

namespace {

class TextEntryTest : public qtest::HeadlessScreen {};

TEST_F(TextEntryTest, ShowsWhatIsTypedAndCopiesItWhenLeft) {
    char name[6] = "ab";
    kit::Sed sed;
    sed.add("@p[0,1]@fw4[@[5,#]]", kit::var(name), kit::text_entry);
    sed.add("@p[1,1]@f[Ok]", kit::button);
    sed.set_colours(0x1B, 0x1F, 0x70);
    sed.set_position(2, 2);
    sed.set_height(2);
    sed.set_width(8);
    // "abc", "bc", "xyzbc" (full: '!' is refused), the cursor at the end.
    script.text("c").key(kit::kKeyHome).key(kit::kKeyDelete).text("xyz!").key(kit::kKeyEnd);
    EXPECT_THROW(sed.run(), kit::ScriptExhausted);
    EXPECT_TRUE(cells_are(3, 4, "zbc ", 0x70)); // scrolled to the cursor's column after the text
    EXPECT_EQ(kit::vscreen().cursor_col(), 7);
    EXPECT_STREQ(name, "ab"); // not left yet
    script.keys({kit::kKeyEnter, kit::kKeyEnter});
    EXPECT_EQ(sed.run(), 1);
    EXPECT_STREQ(name, "xyzbc");
}

} // namespace
