// The real program, as a new user meets its file selector and its entry
// fields: a typed name replaces the pattern, a file that cannot be
// processed is refused inside the selector with the reason, "~" is the home
// directory, only plain files are listed, long and non-ASCII names show as
// they should, the wheel scrolls the list, the line-editing keys work, and
// a pass phrase with non-ASCII characters is its UTF-8 bytes: OpenSSL
// decrypts the file with the key made of them. Files and a directory are
// marked, and Enter with marks takes them as a set.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/program.h"

namespace {

namespace fs = std::filesystem;
using e2e::Key;
using e2e::PtyTerm;
using qtest::read_file;
using qtest::write_file;

// The selector at row 4, column 17: its name field, the reason's row, the
// list's rows and its bottom edge, and the prompt line.
constexpr int kNameRow = 6, kNameCol = 25;
constexpr int kNoticeRow = 7, kNoticeCol = 19;
constexpr int kListTop = 10, kListCol = 20, kListEdge = 19, kPromptRow = 20;

// Runs the program as an unprivileged user: nobody when the tests run as
// root, else the user itself.
std::vector<std::string> unprivileged(const qtest::ProgramDir& d) {
    if (geteuid() != 0) return {d.exe};
    return {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", d.exe};
}

void open_selector(PtyTerm& t) {
    t.send("e");
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::settles_at(t, 4, 33, " Select file "));
}

std::string list_text(const PtyTerm& t) {
    std::string out;
    for (int r = kListTop; r < kListTop + 9; ++r)
        out += t.text_at(r, kListCol, 30) + "\n";
    return out;
}

TEST(EverydaySelector, RefusesWhatCannotBeProcessedInsideAndTakesTheRest) {
    qtest::ProgramDir d;
    write_file(d.path("data.txt"), "plain text\n");
    chmod(d.path("data.txt").c_str(), 0666); // for whoever runs the program
    write_file(d.path("readonly"), "x");
    write_file(d.path("unreadable"), "x");
    ASSERT_EQ(symlink("data.txt", d.path("link").c_str()), 0);
    ASSERT_EQ(mkfifo(d.path("pipe").c_str(), 0666), 0);
    chmod(d.path("readonly").c_str(), 0444);
    chmod(d.path("unreadable").c_str(), 0200);
    if (geteuid() == 0) {
        for (const char* f : {"readonly", "unreadable"})
            ASSERT_EQ(std::system(("chown nobody:nogroup " + d.path(f)).c_str()), 0);
    }
    e2e::PtyOptions o = qtest::in_dir(d);
    o.set_env("HOME", d.dir);
    PtyTerm t(unprivileged(d), o);
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    open_selector(t);

    // Neither the link nor the pipe is in the list.
    const std::string list = list_text(t);
    EXPECT_NE(list.find("data.txt"), std::string::npos) << t.dump();
    EXPECT_EQ(list.find("link"), std::string::npos) << t.dump();
    EXPECT_EQ(list.find("pipe"), std::string::npos) << t.dump();

    // Typed, each is refused with its reason on the row below the name,
    // and the selector stays. The first name replaces the pattern; Ctrl-U
    // clears the field for the next.
    struct Case {
        const char* name;
        const char* reason;
    };
    const Case cases[] = {
        {"nothere", "Not found"},         {"link", "A symbolic link, not the file itself"},
        {"pipe", "Not a plain file"},     {"readonly", "Cannot be written"},
        {"unreadable", "Cannot be read"},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!first) t.send("\x15"); // Ctrl-U
        first = false;
        t.send(c.name);
        ASSERT_TRUE(e2e::settles_at(t, kNameRow, kNameCol, std::string(c.name) + " "));
        t.key(Key::Enter);
        ASSERT_TRUE(e2e::settles_at(t, kNoticeRow, kNoticeCol, c.reason));
        EXPECT_TRUE(e2e::cells_are(t, kNoticeRow, kNoticeCol, c.reason, 0x1E));
        EXPECT_TRUE(t.has_text(" Select file ")) << t.dump();
        EXPECT_FALSE(t.has_text("Enter Password")) << t.dump();
    }
    // The next key takes the reason away; "~/" is the home directory.
    t.send("\x15");
    ASSERT_TRUE(e2e::gone(t, "Cannot be read"));
    t.send("~/data.txt");
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::shows(t, "Enter Password"));
    t.send_esc();
    ASSERT_TRUE(e2e::gone(t, "Enter Password"));
    qtest::leave(t);
    EXPECT_EQ(read_file(d.path("data.txt")), "plain text\n");
}

TEST(EverydaySelector, NamesShowWholeMarkedOrInCodePage437AndTheWheelScrolls) {
    qtest::ProgramDir d;
    const std::string stem = "a_name_that_runs_far_too_long_";
    write_file(d.path(stem + "1.txt"), "x");
    write_file(d.path(stem + "2.txt"), "x");
    write_file(d.path("caf\xc3\xa9.txt"), "x");
    write_file(d.path("\xe6\x97\xa5\xe6\x9c\xac.txt"), "x");
    for (int i = 0; i < 8; ++i) {
        // (Named first: GCC 12 warns, -Wrestrict, on a literal + a temporary string.)
        const std::string number = std::to_string(i);
        write_file(d.path("f" + number), "x");
    }
    PtyTerm t({d.exe}, qtest::in_dir(d));
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    open_selector(t);
    // ../, the two long names, café.txt, f0 to f7, the program's three files
    // and 日本.txt: 16 items; the place on the list's bottom edge.
    EXPECT_TRUE(e2e::cells_are(t, kListEdge, 44, " 1/16 ┘", 0x1F));
    const std::string cut = stem.substr(0, 29) + "»";
    EXPECT_EQ(t.text_at(kListTop + 1, kListCol, 30), cut) << t.dump();
    EXPECT_EQ(t.text_at(kListTop + 2, kListCol, 30), cut) << t.dump();
    EXPECT_EQ(t.text_at(kListTop + 3, kListCol, 9), "café.txt ") << t.dump();
    // On the second long name, its whole name on the prompt line.
    t.key(Key::Tab);
    t.key(Key::Down, 2);
    const std::string whole = stem + "2.txt";
    ASSERT_TRUE(e2e::settles_at(t, kPromptRow, 18, whole + "─"));
    ASSERT_TRUE(e2e::settles_at(t, kListEdge, 44, " 3/16 ┘"));
    EXPECT_TRUE(e2e::cells_are(t, kListEdge, 44, " 3/16 ┘", 0x1F));
    // The wheel: three items a notch, the highlight kept on a shown row.
    t.send("\x1b[<65;30;12M");
    ASSERT_TRUE(e2e::settles_at(t, kListTop, kListCol, "café.txt "));
    ASSERT_TRUE(e2e::settles_at(t, kListEdge, 44, " 4/16 ┘"));
    EXPECT_TRUE(e2e::cells_are(t, kListEdge, 44, " 4/16 ┘", 0x1F));
    t.key(Key::End);
    ASSERT_TRUE(e2e::shows_at(t, kListTop + 8, kListCol, "??.txt "));
    t.send("\x1b[<64;30;12M");
    ASSERT_TRUE(e2e::shows_at(t, kListTop + 8, kListCol, "quillok "));
    t.send_esc();
    ASSERT_TRUE(e2e::gone(t, " Select file "));
    qtest::leave(t);
}

TEST(EverydaySelector, LineEditingKeysInTheNameField) {
    qtest::ProgramDir d;
    PtyTerm t({d.exe}, qtest::in_dir(d));
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    open_selector(t);
    // Bytes as the terminal sends them, and the field afterwards.
    struct Step {
        const char* bytes;
        const char* field;
    };
    const Step steps[] = {
        {"one two", "one two "},       // the first character replaces the pattern
        {"\x17", "one  "},             // Ctrl-W: the word before the cursor
        {"\x01x", "xone  "},           // Ctrl-A: to the start
        {"\x0b", "x  "},               // Ctrl-K: the rest of the line
        {"abc\x1b[H\x1b[3~", "abc  "}, // Home, Delete
        {"\x05"
         "d",
         "abcd  "},            // Ctrl-E: to the end
        {"\x1b[D\x15", "d  "}, // Left, Ctrl-U: all before the cursor
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.field);
        t.send(s.bytes);
        EXPECT_TRUE(e2e::shows_at(t, kNameRow, kNameCol, s.field));
    }
    t.send_esc();
    qtest::leave(t);
}

// A path longer than the progress message's line keeps its end, the file's
// name, and a name of the locale's characters shows as they are. The
// message is drawn at least once, however fast the run: its bytes are in
// what the program wrote.
TEST(EverydaySelector, ProgressShowsTheEndOfALongPathInItsCharacters) {
    qtest::ProgramDir d;
    std::string dir = d.dir;
    for (int i = 0; i < 3; ++i) {
        dir += "/a_rather_long_directory_name_" + std::to_string(i);
        fs::create_directory(dir);
    }
    const std::string path = dir + "/caf\xc3\xa9.txt"; // é is two bytes, one character
    write_file(path, std::string(100000, 'x'));
    PtyTerm t({d.exe}, qtest::in_dir(d));
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    open_selector(t);
    t.send(path.substr(d.dir.size() + 1));
    t.key(Key::Enter);
    for (const char* title : {"Enter Password", "Verify Password"}) {
        ASSERT_TRUE(e2e::shows(t, title));
        t.send("pw\r\r");
        ASSERT_TRUE(e2e::gone(t, title));
    }
    ASSERT_TRUE(e2e::shows(t, "Are you sure?"));
    const qtest::FileStamp before = qtest::stamp(path);
    t.send("y\r");
    ASSERT_TRUE(qtest::run_over(t, path, before, d.dir));
    ASSERT_EQ(fs::file_size(path), 100008u);
    // "Encrypting ...", the last 61 characters of the path, "...": the
    // screen's width less the message's frame.
    const std::string tail = path.substr(path.size() - 62);
    const std::string text = "Encrypting ..." + tail + "...";
    EXPECT_NE(t.output().find(text), std::string::npos) << text;
    EXPECT_EQ(t.output().find("Encrypting " + d.dir), std::string::npos);
    qtest::leave(t);
}

// "pässwö" is eight bytes in UTF-8: 70 c3 a4 73 73 77 c3 b6. The short
// key's rule counts all eight bits of a byte: an odd count clears bit 7, an
// even one sets it. So the key is 70 c3 24 73 73 f7 c3 36.
constexpr char kPhraseTyped[] = "p\xc3\xa4ssw\xc3\xb6";
constexpr char kKeyHex[] = "70c3247373f7c336";

TEST(EverydayEntry, APhraseWithNonAsciiCharactersIsItsUtf8Bytes) {
    qtest::ProgramDir d;
    const std::string plain = "Twenty bytes of text";
    write_file(d.path("letter.txt"), plain);
    PtyTerm t({d.exe}, qtest::in_dir(d));
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    open_selector(t);
    t.send("letter.txt");
    t.key(Key::Enter);
    for (const char* title : {"Enter Password", "Verify Password"}) {
        SCOPED_TRACE(title);
        ASSERT_TRUE(e2e::shows(t, title));
        const int bells = t.bells();
        // Six characters fill the eight bytes; "r" and "d" are refused
        // with the bell, never dropped without a word.
        t.send(std::string(kPhraseTyped) + "rd");
        const int col = std::string(title) == "Enter Password" ? 36 : 37;
        ASSERT_TRUE(e2e::shows_at(t, 11, col, "[******  ]"));
        ASSERT_TRUE(e2e::becomes(
            t, [&] { return t.bells() == bells + 2; }, "two bells"));
        t.key(Key::Enter);
        t.key(Key::Enter);
        ASSERT_TRUE(e2e::gone(t, title));
    }
    ASSERT_TRUE(e2e::shows(t, "Are you sure?"));
    const qtest::FileStamp before = qtest::stamp(d.path("letter.txt"));
    t.send("y");
    t.key(Key::Enter);
    ASSERT_TRUE(qtest::run_over(t, d.path("letter.txt"), before, d.dir));

    // OpenSSL decrypts it with the key of those bytes: the text, then the
    // final block's filler and its count, 20 mod 8 = 4.
    const std::string out = d.path("letter.out");
    const std::string cmd = "openssl enc -d -des-cbc -nopad -K " + std::string(kKeyHex) +
                            " -iv 0000000000000000 -provider legacy -provider default -in " +
                            d.path("letter.txt") + " -out " + out + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string back = read_file(out);
    ASSERT_EQ(back.size(), 24u);
    EXPECT_EQ(back.substr(0, 20), plain);
    EXPECT_EQ(back[23], '\x04');
    qtest::leave(t);
}

} // namespace

namespace {

TEST(EverydaySelector, MarksFilesAndADirectoryAndEnterTakesThem) {
    qtest::ProgramDir d;
    for (const char* f : {"a.txt", "b.txt", "c.txt"}) {
        write_file(d.path(f), "plain text\n");
        chmod(d.path(f).c_str(), 0666);
    }
    fs::create_directory(d.path("sub"));
    PtyTerm t({d.exe}, qtest::in_dir(d));
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    open_selector(t);
    // ../ sub/ a.txt b.txt c.txt ...: the directory by Insert, the three
    // files by + and a pattern typed on the bottom edge.
    ASSERT_EQ(t.text_at(kListTop + 1, kListCol, 4), "sub/") << t.dump();
    t.key(Key::Tab);
    t.key(Key::Down);
    t.key(Key::Insert);
    ASSERT_TRUE(e2e::settles_at(t, kPromptRow, 52, " 1 marked "));
    t.send("+");
    ASSERT_TRUE(e2e::settles_at(t, kPromptRow, 18, "Mark: "));
    t.send("*.txt");
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::settles_at(t, kPromptRow, 52, " 4 marked "));
    for (int r = kListTop + 1; r <= kListTop + 4; ++r)
        EXPECT_TRUE(e2e::cells_are(t, r, 18, "\u221a", 0x1E)) << r; // code page 437's 0xFB
    // The pattern leaves the highlight on the first file it marked.
    EXPECT_TRUE(e2e::cells_are(t, kListTop + 1, kListCol, "sub/", 0x1E));
    EXPECT_TRUE(e2e::cells_are(t, kListTop + 2, kListCol, "a.txt", 0x74)); // highlighted
    EXPECT_TRUE(e2e::cells_are(t, kListTop, 18, " ", 0x1F));               // ".." takes none
    // Enter on a file takes the marked set: its pass phrase is asked for
    // next, and Esc there leaves every file as it was.
    t.key(Key::Down);
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::settles_on(t, "Enter Password"));
    EXPECT_FALSE(t.has_text(" Select file ")) << t.dump();
    t.send_esc();
    ASSERT_TRUE(e2e::settles_without(t, "Enter Password"));
    qtest::leave(t);
    for (const char* f : {"a.txt", "b.txt", "c.txt"})
        EXPECT_EQ(read_file(d.path(f)), "plain text\n") << f;
}

} // namespace
