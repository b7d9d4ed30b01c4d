// The file selector's marks: every marking key, the set handed back, the
// marks' colours, mark and count cell by cell, and the pattern's prompt on
// the bottom edge.
#include <gtest/gtest.h>

#include <unistd.h>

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
const int kYes = key_from_char('y'); // the question's hot letter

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
    struct Case {
        const char* what;
        std::vector<int> input;
        int result;
        std::vector<std::string> set; // after the fixture directory
        std::string path = "";        // the one file chosen, when result is 1
    };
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
        {"Esc with marks asks; Yes drops them",
         std::vector{kKeyTab} + down(3) + std::vector{kSpace, kKeyEsc, kYes, kEnter},
         0,
         {}},
        {"Esc with marks asks; No (Enter on it) keeps them",
         std::vector{kKeyTab} + down(3) + std::vector{kSpace, kKeyEsc, kEnter, kOk},
         kSelectedSet,
         {"/README"}},
        {"a click outside with marks asks; Esc there keeps them",
         std::vector{kKeyTab} + down(3) +
             std::vector{kSpace, qtest::click(1, 1), kKeyEsc, kKeyEsc, kYes, kEnter},
         0,
         {}},
        {"Cancel with marks asks too",
         std::vector{kKeyTab} + down(3) + std::vector{kSpace, qtest::click(13, 55), kYes, kEnter},
         0,
         {}},
        {"a mark below a marked directory is handed on once, with the directory",
         std::vector{kKeyTab, kKeyDown, kSpace, kEnter, kKeyDown, kSpace, kKeyUp, kEnter} +
             down(5) + std::vector{kSpace, kOk},
         kSelectedSet,
         {"/alpha", "/b.txt"}},
        {"* leaves the highlight on a file: Enter takes the set",
         std::vector{kKeyTab, kStar, kEnter},
         kSelectedSet,
         {"/README", "/a.dat", "/b.txt", "/c.txt"}},
        {"+ leaves the highlight on the first file that matched",
         std::vector{kKeyTab, kPlus} + typed("*.txt") + std::vector{kEnter, kSpace, kEnter},
         kSelectedSet,
         {"/c.txt"}},
        {"Insert in the name field makes the list current on what it marked",
         std::vector{kKeyTab} + down(4) +
             std::vector{kKeyShiftTab, kKeyInsert, kSpace, kKeyDown, kSpace, kOk},
         kSelectedSet,
         {"/b.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qtest::feed(script, c.input);
        char path[PATH_MAX];
        std::snprintf(path, sizeof path, "*.*");
        std::vector<std::string> set{"left over"};
        EXPECT_EQ(file_selector(path, sizeof path, kLook, &set), c.result);
        std::vector<std::string> want;
        for (const std::string& s : c.set)
            want.push_back(dir + s);
        EXPECT_EQ(set, want);
        EXPECT_EQ(std::string(path), c.path.empty() ? "" : dir + c.path);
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

namespace {

// The mouse marks: a right click on a row (README), a click on the mark
// column (a.dat); a right click again takes the mark away (beta/ marked
// and unmarked). A click on a file with marks does what Enter does there:
// it takes the set.
TEST_F(FileSelectorTest, TheMouseMarksAndAClickOnAFileTakesTheSet) {
    script.press(13, 25, 2).release(13, 25, 2);
    script.click(14, 18);
    script.press(12, 30, 2).release(12, 30, 2).press(12, 30, 2).release(12, 30, 2);
    script.click(16, 25);
    char path[PATH_MAX];
    std::snprintf(path, sizeof path, "*.*");
    std::vector<std::string> set;
    EXPECT_EQ(file_selector(path, sizeof path, kLook, &set), kSelectedSet);
    EXPECT_EQ(set, (std::vector<std::string>{dir + "/README", dir + "/a.dat"}));
    EXPECT_EQ(std::string(path), "");

    // The right click highlights its row, and the mark shows beside it.
    script.press(13, 25, 2).release(13, 25, 2);
    run_until_script_ends();
    const std::string blank(30, ' ');
    EXPECT_TRUE(cells_are(13, 18, "\373", 0x1E));
    EXPECT_TRUE(cells_are(13, 20, ("README" + blank).substr(0, 30), 0x74));
    EXPECT_TRUE(cells_are(20, 52, " 1 marked ", 0x1F));
}

// Esc with a mark made: the question over the list, No current; the marks
// and the selector as they were beneath it.
TEST_F(FileSelectorTest, LeavingWithMarksAsksFirst) {
    qtest::feed(script, std::vector{kKeyTab} + down(3) + std::vector{kSpace, kKeyEsc});
    run_until_script_ends();
    // "  Leave, and drop the 1 mark?" and two columns of margin, 5 rows,
    // framed, centred over the selector's 44 columns: columns 23 to 55.
    EXPECT_TRUE(cells_are(10, 23, "\332" + std::string(31, '\304') + "\277", 0x4F));
    EXPECT_TRUE(cells_are(11, 23, "\263" + std::string(31, ' ') + "\263", 0x4F));
    EXPECT_TRUE(cells_are(12, 23, "\263  Leave, and drop the 1 mark?  \263", 0x4F));
    EXPECT_TRUE(cells_are(14, 24, "   ", 0x4F));
    EXPECT_TRUE(cells_are(14, 27, " ", 0x70));
    EXPECT_TRUE(cells_are(14, 28, "N", 0x74));
    EXPECT_TRUE(cells_are(14, 29, "o ", 0x70));
    EXPECT_TRUE(cells_are(14, 31, " ", 0x4F));
    EXPECT_TRUE(cells_are(14, 32, " ", 0x4F));
    EXPECT_TRUE(cells_are(14, 33, "Y", 0x4E));
    EXPECT_TRUE(cells_are(14, 34, "es ", 0x4F));
    EXPECT_TRUE(cells_are(16, 23, "\300" + std::string(31, '\304') + "\331", 0x4F));
    EXPECT_TRUE(cells_are(20, 52, " 1 marked ", 0x1F));
}

// A link to a directory, marked: the selector says at once that a set
// passes it over.
TEST_F(FileSelectorTest, MarkingALinkSaysASetPassesItOver) {
    ASSERT_EQ(symlink("alpha", (dir + "/gamma").c_str()), 0);
    qtest::feed(script, std::vector{kKeyTab} + down(3) + std::vector{kSpace});
    run_until_script_ends();
    EXPECT_TRUE(cells_are(7, 19, "A link: a marked set passes it over", 0x1E));
    EXPECT_TRUE(cells_are(13, 18, "\373", 0x1E));
    EXPECT_TRUE(cells_are(13, 20, "gamma@/", 0x74));
}

} // namespace

namespace {

// A directory of 500 files: * marks them all, the count says so, and Enter
// hands all 500 on.
TEST_F(FileSelectorTest, FiveHundredFilesMarkedAtOnce) {
    std::filesystem::create_directory(dir + "/many");
    for (int i = 0; i < 500; ++i)
        std::ofstream(dir + "/many/f" + std::to_string(1000 + i)) << "x";
    qtest::feed(script, typed("many") + std::vector{kEnter, kKeyTab, kStar});
    run_until_script_ends();
    EXPECT_TRUE(cells_are(20, 50, " 500 marked ", 0x1F));

    qtest::use_frame(nullptr);
    qtest::feed(script, typed("many") + std::vector{kEnter, kKeyTab, kStar, kEnter});
    char path[PATH_MAX];
    std::snprintf(path, sizeof path, "*.*");
    std::vector<std::string> set;
    EXPECT_EQ(file_selector(path, sizeof path, kLook, &set), kSelectedSet);
    ASSERT_EQ(set.size(), 500u);
    EXPECT_EQ(set.front(), dir + "/many/f1000");
    EXPECT_EQ(set.back(), dir + "/many/f1499");
}

} // namespace
