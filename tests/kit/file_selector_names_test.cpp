// The file selector as a user meets it: the pattern gives way to the first
// name typed, the caller's check keeps it open with the reason, "~" is the
// home directory, only directories and plain files are listed, long names
// carry a mark and show whole on the prompt line, long lists show their
// place and scroll by the wheel, and names of the locale show in code page
// 437.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/dir_listing.h"
#include "kit/file_selector.h"
#include "kit/file_selector_fixture.h"
#include "kit/keys.h"
#include "support/screen_test.h"

namespace {

namespace fs = std::filesystem;
using qtest::cells_are;
using qtest::chars_are;
using qtest::FileSelectorTest;
using qtest::kLook;

constexpr unsigned char kMark = 0xAF; // "»", the end of a cut name

// Screen rows of the selector at row 4: the reason, the directory, the
// list's bottom edge with its place, the prompt line.
constexpr int kNoticeRow = 7, kDirRow = 8, kListEdgeRow = 19, kPromptRow = 20;

TEST_F(FileSelectorTest, TheFirstCharacterTypedReplacesThePattern) {
    using namespace kit;
    struct Case {
        const char* what;
        std::vector<int> keys; // before the typed text
        const char* typed;
        int result;
        std::string path;  // after the fixture directory, for result 1
        std::string field; // the name field afterwards, for result 0
    };
    const Case cases[] = {
        {"typed over the pattern", {}, "b.txt\r", 1, "/b.txt", ""},
        {"a character outside ASCII replaces it too",
         {},
         "\xc3\xa9t\xc3\xa9\r",
         1,
         "/\xc3\xa9t\xc3\xa9",
         ""},
        {"Backspace first edits it", {kKeyBackspace}, "txt\r", 0, "", "*.txt"},
        {"Home first edits it", {kKeyHome}, "x\r", 0, "", "x*.*"},
        {"Tab away and back keeps it whole", {kKeyTab, kKeyShiftTab}, "a.dat\r", 1, "/a.dat", ""},
        {"a directory entered shows its pattern anew",
         {},
         "alpha\rinner.txt\r",
         1,
         "/alpha/inner.txt",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script.keys({});
        for (int k : c.keys)
            script.key(k);
        script.text(c.typed);
        if (c.result == 0) {
            run_until_script_ends();
            EXPECT_TRUE(chars_are(6, 25, c.field + std::string(35 - c.field.size(), ' ')));
            qtest::use_frame(nullptr);
            continue;
        }
        char path[PATH_MAX];
        EXPECT_EQ(select(path, sizeof path), c.result);
        EXPECT_EQ(path, dir + c.path);
    }
}

// The program's rule comes from the caller: here, no name with "bad" in it.
const char* no_bad_names(const char* path) {
    return std::strstr(path, "bad") != nullptr ? "Not this one" : nullptr;
}

TEST_F(FileSelectorTest, ARefusedNameStaysWithTheReasonInside) {
    kit::FileSelectorLook look = kLook;
    look.check = no_bad_names;
    std::ofstream(dir + "/bad.txt") << "x";
    // Typed, and from the list (bad.txt is the last file but one).
    script.text("bad.txt\r");
    run_until_script_ends(look);
    EXPECT_TRUE(cells_are(kNoticeRow, 19, "Not this one", 0x1E));
    EXPECT_TRUE(cells_are(kNoticeRow, 31, std::string(30, ' '), 0x1F));
    EXPECT_TRUE(chars_are(6, 25, "bad.txt "));
    EXPECT_TRUE(cells_are(4, 33, " Select file ", 0x1F));

    script.key(kit::kKeyTab).key(kit::kKeyEnd).key(kit::kKeyUp).key(kit::kKeyEnter);
    run_until_script_ends(look);
    EXPECT_TRUE(chars_are(kNoticeRow, 19, "Not this one"));

    // The next key takes the reason away; a good name is accepted.
    script.text("bad.txt\r").key(kit::kKeyCtrlU);
    run_until_script_ends(look);
    EXPECT_TRUE(chars_are(kNoticeRow, 19, std::string(42, ' ')));
    script.text("bad.txt\r").key(kit::kKeyCtrlU).text("b.txt\r");
    char path[PATH_MAX];
    EXPECT_EQ(select(path, sizeof path, look), 1);
    EXPECT_EQ(path, dir + "/b.txt");
}

TEST_F(FileSelectorTest, TildeIsTheHomeDirectory) {
    const char* old = std::getenv("HOME");
    const std::string saved = old != nullptr ? old : "";
    setenv("HOME", (dir + "/alpha").c_str(), 1);
    struct Case {
        const char* typed;
        std::string path;
    };
    const Case cases[] = {
        {"~/inner.txt\r", "/alpha/inner.txt"},
        {"~\rinner.txt\r", "/alpha/inner.txt"}, // "~" alone enters it
        {"~x\r", "/~x"},                        // a name that begins with "~"
        {"a~/b\r", "/a~/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        script.text(c.typed);
        char path[PATH_MAX];
        EXPECT_EQ(select(path, sizeof path), 1);
        EXPECT_EQ(path, dir + c.path);
    }
    if (old != nullptr)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST_F(FileSelectorTest, OnlyDirectoriesAndPlainFilesAreListed) {
    ASSERT_EQ(symlink("c.txt", (dir + "/link.txt").c_str()), 0);
    ASSERT_EQ(symlink("alpha", (dir + "/gamma").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/pipe.txt").c_str(), 0600), 0);
    run_until_script_ends();
    // A link to a directory is listed, and shows as a link.
    EXPECT_TRUE(
        list_is({"../", "alpha/", "beta/", "gamma@/", "README", "a.dat", "b.txt", "c.txt"}));
}

TEST_F(FileSelectorTest, ALongNameEndsInAMarkAndShowsWholeOnThePromptLine) {
    const std::string stem = "a_name_that_runs_far_too_long_";
    std::ofstream(dir + "/" + stem + "1.txt") << "x";
    std::ofstream(dir + "/" + stem + "2.txt") << "x";
    fs::create_directory(dir + "/" + std::string(35, 'd'));
    const std::string cut = stem.substr(0, 29) + static_cast<char>(kMark);
    script.key(kit::kKeyTab).key(kit::kKeyEnd);
    run_until_script_ends();
    EXPECT_TRUE(list_is({"alpha/", "beta/", std::string(28, 'd') + "\xAF/", "README", "a.dat", cut,
                         cut, "b.txt", "c.txt"},
                        8));
    // The highlight on the last item (c.txt, scrolled in): no name on the
    // prompt line; on the second long one, its whole name.
    EXPECT_TRUE(cells_are(kPromptRow, 18, std::string(44, '\304'), 0x1F));
    script.key(kit::kKeyTab).key(kit::kKeyEnd).key(kit::kKeyUp).key(kit::kKeyUp);
    run_until_script_ends();
    const std::string whole = stem + "2.txt";
    EXPECT_TRUE(cells_are(kPromptRow, 18, whole + std::string(44 - whole.size(), '\304'), 0x1F));
    script.key(kit::kKeyTab).key(kit::kKeyDown).key(kit::kKeyDown).key(kit::kKeyDown);
    run_until_script_ends();
    EXPECT_TRUE(chars_are(kPromptRow, 18, std::string(35, 'd') + "/\304"));
}

TEST_F(FileSelectorTest, ALongListShowsItsPlaceAndScrollsByTheWheel) {
    for (int i = 0; i < 12; ++i)
        std::ofstream(dir + "/f" + std::to_string(10 + i)) << "x";
    // 19 items: " 1/19 " at the right of the list's bottom edge.
    run_until_script_ends();
    EXPECT_TRUE(cells_are(kListEdgeRow, 19, "\300" + std::string(24, '\304') + " 1/19 \331", 0x1F));
    script.key(kit::kKeyTab).key(kit::kKeyEnd);
    run_until_script_ends();
    EXPECT_TRUE(chars_are(kListEdgeRow, 19, "\300" + std::string(23, '\304') + " 19/19 \331"));

    // The wheel, from the name field: three items a notch; the name field
    // stays current.
    script.key(kit::kWheelDown);
    run_until_script_ends();
    EXPECT_TRUE(list_is({"README", "a.dat", "b.txt", "c.txt", "f10", "f11", "f12", "f13", "f14"}));
    EXPECT_TRUE(cells_are(6, 25, "*.*", 0x70));
    script.keys({kit::kWheelDown, kit::kWheelDown, kit::kWheelDown, kit::kWheelUp});
    run_until_script_ends();
    EXPECT_TRUE(list_is({"c.txt", "f10", "f11", "f12", "f13", "f14", "f15", "f16", "f17"}));
    // On the list: the highlight stays on a row that shows.
    script.key(kit::kKeyTab).key(kit::kWheelDown).key(kit::kWheelDown);
    run_until_script_ends();
    EXPECT_TRUE(list_is({"c.txt", "f10", "f11", "f12", "f13", "f14", "f15", "f16", "f17"}, 0));
    EXPECT_TRUE(chars_are(kListEdgeRow, 19, "\300" + std::string(24, '\304') + " 7/19 \331"));
}

class FileSelectorLocaleTest : public FileSelectorTest {
  protected:
    void SetUp() override {
        FileSelectorTest::SetUp();
        saved_ = std::setlocale(LC_CTYPE, nullptr);
        ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    }
    void TearDown() override {
        std::setlocale(LC_CTYPE, saved_.c_str());
        FileSelectorTest::TearDown();
    }
    std::string saved_;
};

// '?' is one character of the locale, however many bytes: é is two, 日 three.
TEST_F(FileSelectorLocaleTest, AQuestionMarkMatchesOneCharacter) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"caf?.txt", "caf\xc3\xa9.txt", true},
        {"caf??.txt", "caf\xc3\xa9.txt", false},
        {"?.txt", "\xe6\x97\xa5.txt", true},
        {"*?.txt", "\xe6\x97\xa5.txt", true},
        {"??.txt", "\xe6\x97\xa5.txt", false},
        {"*\xc3\xa9*", "r\xc3\xa9seau", true},
        {"?", "\xff", true}, // a byte of no character is one on its own
        {"?\xa9", "\xc3\xa9", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kit::name_matches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    std::ofstream(dir + "/caf\xc3\xa9.txt") << "x";
    script.keys({kit::kKeyBackspace, kit::kKeyBackspace, kit::kKeyBackspace}).text("caf?.txt\r");
    run_until_script_ends();
    EXPECT_TRUE(list_is({"../", "alpha/", "beta/", "caf\x82.txt"}));
}

// e acute is 0x82 in code page 437; the two Japanese characters have no
// cell there: one '?' each, not one per byte.
TEST_F(FileSelectorLocaleTest, NamesOfTheLocaleShowInCodePage437) {
    std::ofstream(dir + "/caf\xc3\xa9.txt") << "x";
    std::ofstream(dir + "/\xe6\x97\xa5\xe6\x9c\xac.txt") << "x";
    fs::create_directory(dir + "/r\xc3\xa9seau");
    run_until_script_ends();
    EXPECT_TRUE(list_is({"../", "alpha/", "beta/", "r\x82seau/", "README", "a.dat", "b.txt",
                         "c.txt", "caf\x82.txt"}));
    script.key(kit::kKeyTab).key(kit::kKeyEnd);
    run_until_script_ends();
    EXPECT_TRUE(chars_are(18, 20, "??.txt "));
    script.text("r\xc3\xa9seau\r");
    run_until_script_ends();
    const std::string shown = dir + "/r\x82seau";
    EXPECT_TRUE(chars_are(kDirRow, 19,
                          shown.size() <= 42 ? shown : "..." + shown.substr(shown.size() - 39)));
}

} // namespace
