// The file selector's marks: every marking key, the set handed back, the
// marks' colours, mark and count cell by cell, and the pattern's prompt on
// the bottom edge.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/file_selector.h"
#include "kit/file_selector_fixture.h"
#include "kit/keys.h"
#include "support/screen_test.h"
#include "support/scripted_input.h"

namespace {

using qtest::cells_are;
using qtest::FileSelectorTest;
using qtest::kLook;
using namespace kit;

// The list is ../ alpha/ beta/ README a.dat b.txt c.txt on screen rows 10
// to 16; Tab goes to it on "..". OK is clicked at (11, 55).
constexpr int kOk = qtest::click(11, 55);
const int kSpace = key_from_char(' ');
const int kPlus = key_from_char('+');
const int kMinus = key_from_char('-');
const int kStar = key_from_char('*');
const int kEnter = kKeyEnter;

// One key for each character, so "*.txt" gives five and an empty text none. The cast to unsigned
// char keeps a byte above 0x7F from reaching key_from_char as a negative number.
std::vector<int> typed(const char* text) {
    std::vector<int> keys;
    for (const char* p = text; *p != '\0'; ++p)
        keys.push_back(key_from_char(static_cast<unsigned char>(*p)));
    return keys;
}

// Joins key lists so that a script reads from left to right in the order of the keys. The left
// list is taken by value, so the caller's own list stays as it was.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The parentheses matter: with braces this would be a list of the two keys n and kKeyDown. From
// "..", down(3) passes alpha/ and beta/ and stops on README, and down(6) stops on c.txt.
std::vector<int> down(int n) {
    return std::vector<int>(static_cast<std::size_t>(n), kKeyDown);
}

TEST_F(FileSelectorTest, MarkingKeysAndTheSetTaken) {
    // Result, set and path go together: kSelectedSet comes with names in set and an empty path, 1
    // with a path and an empty set, 0 with both empty.
    struct Case {
        const char* what;
        std::vector<int> input;
        int result;
        std::vector<std::string> set; // after the fixture directory
        std::string path = "";        // the one file chosen, when result is 1
    };
    // In "marks stay across directories" the keys enter alpha/, mark inner.txt and go back through
    // "..". The next down(5) reaches b.txt only because the highlight starts on ".." again. In
    // "Enter on a directory enters it" the last Enter stands on inner.txt, yet only the marked
    // README is handed back.
    const Case cases[] = {
        {"Space marks in the list",
         std::vector{kKeyTab} + down(3) + std::vector{kSpace} + down(1) + std::vector{kSpace, kOk},
         kSelectedSet,
         {"/README", "/a.dat"}},
        {"Space again unmarks",
         std::vector{kKeyTab} + down(3) + std::vector{kSpace, kSpace} + down(1) +
             std::vector{kSpace, kOk},
         kSelectedSet,
         {"/a.dat"}},
        {"Insert in the list",
         std::vector{kKeyTab} + down(4) + std::vector{kKeyInsert, kOk},
         kSelectedSet,
         {"/a.dat"}},
        {"Insert in the name field marks the highlighted file",
         std::vector{kKeyTab} + down(5) + std::vector{kKeyShiftTab, kKeyInsert, kOk},
         kSelectedSet,
         {"/b.txt"}},
        {"Insert on OK",
         std::vector{kKeyTab} + down(6) + std::vector{kKeyTab, kKeyInsert, kEnter},
         kSelectedSet,
         {"/c.txt"}},
        {"a directory is marked",
         std::vector{kKeyTab, kKeyDown, kKeyInsert, kOk},
         kSelectedSet,
         {"/alpha"}},
        {"\"..\" takes no mark: Enter then chooses the file",
         std::vector{kKeyTab, kSpace, kKeyInsert} + down(6) + std::vector{kEnter},
         1,
         {},
         "/c.txt"},
        {"Space in the name field is a character", typed(" x") + std::vector{kOk}, 1, {}, "/ x"},
        {"* turns the files' marks over, not the directories'",
         std::vector{kKeyTab} + down(3) + std::vector{kSpace, kStar, kOk},
         kSelectedSet,
         {"/a.dat", "/b.txt", "/c.txt"}},
        {"+ marks the files that match",
         std::vector{kKeyTab, kPlus} + typed("*.txt") + std::vector{kEnter, kOk},
         kSelectedSet,
         {"/b.txt", "/c.txt"}},
        {"- unmarks the files that match",
         std::vector{kKeyTab, kStar, kMinus} + typed("*.txt") + std::vector{kEnter, kOk},
         kSelectedSet,
         {"/README", "/a.dat"}},
        {"+ and Esc mark nothing",
         std::vector{kKeyTab, kPlus} + typed("*.txt") + std::vector{kKeyEsc} + down(6) +
             std::vector{kEnter},
         1,
         {},
         "/c.txt"},
        {"marks stay across directories",
         std::vector{kKeyTab, kKeyDown, kEnter, kKeyDown, kSpace, kKeyUp, kEnter} + down(5) +
             std::vector{kSpace, kOk},
         kSelectedSet,
         {"/alpha/inner.txt", "/b.txt"}},
        {"Enter on a file of the list takes the set",
         std::vector{kKeyTab} + down(3) + std::vector{kSpace} + down(3) + std::vector{kEnter},
         kSelectedSet,
         {"/README"}},
        {"Enter in the untouched name field takes the set",
         std::vector{kKeyTab} + down(3) + std::vector{kSpace, kKeyShiftTab, kEnter},
         kSelectedSet,
         {"/README"}},
        {"a typed pattern lists, then OK takes the set",
         std::vector{kKeyTab} + down(3) + std::vector{kSpace, kKeyShiftTab} + typed("*.txt") +
             std::vector{kEnter, kOk},
         kSelectedSet,
         {"/README"}},
        {"Enter on a directory enters it",
         std::vector{kKeyTab} + down(3) +
             std::vector{kSpace, kKeyUp, kKeyUp, kEnter, kKeyDown, kEnter},
         kSelectedSet,
         {"/README"}},
        {"Esc with marks", std::vector{kKeyTab} + down(3) + std::vector{kSpace, kKeyEsc}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qtest::feed(script, c.input);
        char path[PATH_MAX];
        std::snprintf(path, sizeof path, "*.*");
        // The old entry shows that the selector empties the caller's vector itself, also when one
        // file is chosen or Esc ends the run and the set must come back empty.
        std::vector<std::string> set{"left over"};
        EXPECT_EQ(file_selector(path, sizeof path, kLook, &set), c.result);
        std::vector<std::string> want;
        for (const std::string& s : c.set)
            want.push_back(dir + s);
        // The vectors are compared in order, so the names in each case must stand in the order the
        // selector hands them back.
        EXPECT_EQ(set, want);
        // Without an expected path the buffer must come back as an empty string, not still holding
        // the "*.*" it went in with.
        EXPECT_EQ(std::string(path), c.path.empty() ? "" : dir + c.path);
        // More input left than that would mean the selector ended before it had read the whole
        // script.
        EXPECT_LE(script.pending(), 1u); // at most the release of a last click
    }
}

TEST_F(FileSelectorTest, MarkedNamesShowInTheHotColoursWithMarkAndCount) {
    // README and a.dat marked, the highlight on b.txt.
    qtest::feed(script,
                std::vector{kKeyTab} + down(3) + std::vector{kSpace, kKeyDown, kSpace, kKeyDown});
    // No key of the script closes the selector, so the run ends when the input is used up, and the
    // checks below look at the last frame recorded.
    run_until_script_ends();
    const std::string blank(30, ' ');
    // On a list row the mark stands in column 18, the frame's line in column 19 and the name in
    // columns 20 to 49. "\373" is byte 0xFB, the check mark, and "\263" is 0xB3, the vertical
    // line.
    EXPECT_TRUE(cells_are(13, 18, "\373", 0x1E));
    EXPECT_TRUE(cells_are(13, 19, "\263", 0x1F));
    EXPECT_TRUE(cells_are(13, 20, ("README" + blank).substr(0, 30), 0x1E));
    EXPECT_TRUE(cells_are(14, 18, "\373", 0x1E));
    EXPECT_TRUE(cells_are(14, 20, ("a.dat" + blank).substr(0, 30), 0x1E));
    EXPECT_TRUE(cells_are(15, 18, " \263", 0x1F)); // b.txt, not marked
    // The highlighted row has the look's current colour 0x70, as b.txt has no mark. A marked name
    // under the highlight gets 0x74 instead, as the next run checks.
    EXPECT_TRUE(cells_are(15, 20, ("b.txt" + blank).substr(0, 30), 0x70));
    EXPECT_TRUE(cells_are(12, 18, " \263", 0x1F));
    EXPECT_TRUE(cells_are(12, 20, ("beta/" + blank).substr(0, 30), 0x1B));
    // The count on the bottom edge, at its right end.
    EXPECT_TRUE(cells_are(20, 17, "\300" + std::string(34, '\304') + " 2 marked \331", 0x1F));

    // The highlight on a marked name: the current field's hot colour.
    script.reads.clear();
    // The frame in use was an element of script.reads, which has just been cleared, so the pointer
    // must go before anything looks through it.
    qtest::use_frame(nullptr);
    // Space leaves the highlight where it is, so this script ends on a.dat, the fifth entry, at
    // row 14.
    qtest::feed(script, std::vector{kKeyTab} + down(3) + std::vector{kSpace, kKeyDown, kSpace});
    run_until_script_ends();
    EXPECT_TRUE(cells_are(14, 18, "\373", 0x1E));
    EXPECT_TRUE(cells_are(14, 20, ("a.dat" + blank).substr(0, 30), 0x74));
    // The corner at column 17 and 34 line characters put the count at column 52. Its ten
    // characters end at 61, just before the right corner at 62.
    EXPECT_TRUE(cells_are(20, 52, " 2 marked ", 0x1F));

    // Unmarked again: no mark, no count.
    script.reads.clear();
    qtest::use_frame(nullptr);
    qtest::feed(script, std::vector{kKeyTab} + down(3) + std::vector{kSpace, kSpace, kKeyDown});
    run_until_script_ends();
    EXPECT_TRUE(cells_are(13, 18, " \263", 0x1F));
    EXPECT_TRUE(cells_are(13, 20, ("README" + blank).substr(0, 30), 0x1B));
    // With no marks, 44 line characters fill columns 18 to 61, the 34 and the ten of the count
    // together.
    EXPECT_TRUE(cells_are(20, 17, "\300" + std::string(44, '\304') + "\331", 0x1F));
}

TEST_F(FileSelectorTest, PatternIsAskedForOnTheBottomEdge) {
    // No Enter follows the pattern, so the last frame shows the prompt still open.
    qtest::feed(script, std::vector{kKeyTab, kPlus} + typed("*.t"));
    run_until_script_ends();
    EXPECT_TRUE(cells_are(20, 17, "\300Mark: ", 0x1F));
    // "Mark: " takes columns 18 to 23, so the input runs from 24 to 60, 37 cells in all. After
    // three typed characters the cursor stands at 24 + 3 = 27.
    EXPECT_TRUE(cells_are(20, 24, "*.t" + std::string(34, ' '), 0x70));
    EXPECT_TRUE(cells_are(20, 61, " \331", 0x1F));
    // This refers into script.reads and is good only until the clear below.
    const VScreen& f = script.reads.back();
    EXPECT_TRUE(f.cursor_visible());
    EXPECT_EQ(f.cursor_row(), 20);
    EXPECT_EQ(f.cursor_col(), 27);

    script.reads.clear();
    qtest::use_frame(nullptr);
    qtest::feed(script, std::vector{kKeyTab, kMinus});
    run_until_script_ends();
    EXPECT_TRUE(cells_are(20, 17, "\300Unmark: ", 0x1F));
    // "Unmark: " is two characters longer, so the input starts at 26 and has 35 cells, still
    // ending at column 60.
    EXPECT_TRUE(cells_are(20, 26, std::string(35, ' '), 0x70));

    // Enter puts the edge back, with the count.
    script.reads.clear();
    qtest::use_frame(nullptr);
    // "*.txt" matches b.txt and c.txt, which makes the count 2 and puts marks on rows 15 and 16.
    qtest::feed(script, std::vector{kKeyTab, kPlus} + typed("*.txt") + std::vector{kEnter});
    run_until_script_ends();
    EXPECT_TRUE(cells_are(20, 17, "\300" + std::string(34, '\304') + " 2 marked \331", 0x1F));
    EXPECT_TRUE(cells_are(15, 18, "\373", 0x1E));
    EXPECT_TRUE(cells_are(16, 18, "\373", 0x1E));
}

// The fixture's select() passes no vector for the set, so marked files cannot be handed back.
// Enter must then keep the selector open, with its marks, rather than choose the highlighted file.
TEST_F(FileSelectorTest, WithoutATakerMarksStayAndEnterSaysSo) {
    // Enter on a file with marks made, the caller taking no set.
    qtest::feed(script, std::vector{kKeyTab} + down(3) + std::vector{kSpace, kKeyDown, kEnter});
    // This helper expects the script to run out, so it also proves that Enter did not end the
    // selector.
    run_until_script_ends();
    const std::string why = "Unmark the files to choose one";
    EXPECT_TRUE(cells_are(7, 19, why, 0x1E));
    EXPECT_TRUE(cells_are(13, 18, "\373", 0x1E));
    EXPECT_TRUE(cells_are(20, 52, " 1 marked ", 0x1F));
    // Unmarked, the same Enter chooses the file.
    char path[PATH_MAX];
    // The second Space takes README's mark off again, so with no marks left Enter on a.dat returns
    // 1 and its full path.
    qtest::feed(script,
                std::vector{kKeyTab} + down(3) + std::vector{kSpace, kSpace, kKeyDown, kEnter});
    EXPECT_EQ(select(path, sizeof path), 1);
    EXPECT_EQ(std::string(path), dir + "/a.dat");
}

} // namespace
