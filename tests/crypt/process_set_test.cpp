// process_file with files marked in the selector: the set (a marked
// directory for the plain files below it, a link there passed over) is
// encrypted and decrypted with one pass phrase, each file as a run of one
// file would do it; the progress message shows the set's figures; a file
// that fails leaves the others done, and the pop-up at the end says which
// and why; the walk of a marked tree counts the files it finds.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>
#include <utility>
#include <vector>

#include "crypt/process_fixture.h"
#include "crypt/process_set.h"
#include "engine/transform_harness.h"
#include "kit/keys.h"
#include "kit/palette.h"

namespace {

using qtest::Bytes;
using qtest::ProcessTest;

using ProcessSet = ProcessTest;

std::string row_at(const kit::VScreen& s, int row, int col, int len) {
    std::string out;
    for (int c = col; c < col + len; ++c)
        out += static_cast<char>(s.at(row, c).ch);
    return out;
}

bool attrs_at(const kit::VScreen& s, int row, int col, int len, std::uint8_t attr) {
    for (int c = col; c < col + len; ++c)
        if (s.at(row, c).attr != attr) return false;
    return true;
}

// Where a text stands on a screen: row and column, or -1 and -1.
std::pair<int, int> find(const kit::VScreen& s, const std::string& text) {
    for (int r = 0; r < kit::kRows; ++r) {
        const std::string row = row_at(s, r, 0, kit::kCols);
        if (const auto c = row.find(text); c != std::string::npos) return {r, static_cast<int>(c)};
    }
    return {-1, -1};
}

class ProcessSetTest : public ProcessTest {
  protected:
    // The keys of a set's run: in the selector's list (Tab), the items
    // below "../" marked or passed by Down, Enter; the pass phrase twice,
    // Yes; and Enter on the pop-up at the end.
    void script_set(const std::vector<bool>& marks, const std::string& phrase) {
        script().record_frames = true;
        script().key(kit::kKeyTab);
        for (bool m : marks) {
            script().key(kit::kKeyDown);
            if (m) script().key(kit::kKeyInsert);
        }
        script().key(kit::kKeyEnter);
        script().text((phrase + "\r\r" + phrase + "\r\r" + "y\r").c_str());
        script().key(kit::kKeyEnter);
    }
    // The screen as the pop-up at the end read the key that closed it.
    const kit::VScreen& at_end() const { return backend.script.reads.back(); }
};

// ../ sub/ a b: sub and both files marked. sub holds c (empty), d/e and a
// link to a, which is passed over.
TEST_F(ProcessSetTest, AMarkedSetIsEncryptedAndDecryptedWithOnePhrase) {
    const Bytes a = qtest::pattern_bytes(1000, 1), b = qtest::pattern_bytes(9, 2),
                e = qtest::pattern_bytes(20000, 3);
    qtest::write_bytes(path("a"), a);
    qtest::write_bytes(path("b"), b);
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("sub/d").c_str(), 0700), 0);
    qtest::write_bytes(path("sub/c"), {});
    qtest::write_bytes(path("sub/d/e"), e);
    ASSERT_EQ(symlink("../a", path("sub/link").c_str()), 0);

    Direction = 1;
    script_set({true, true, true}, "pw");
    EXPECT_EQ(process_file(), 0);
    EXPECT_EQ(script().pending(), 0u);
    EXPECT_TRUE(qtest::all_zero(PassPhrase, sizeof PassPhrase));
    EXPECT_TRUE(qtest::temp_files(dir).empty());

    // Each file as one file's run encrypts it, but for the random filler
    // of the final block (the decryption below checks that); the link is
    // not followed.
    const auto but_final = [](const Bytes& cipher) {
        return Bytes(cipher.begin(), cipher.end() - (cipher.size() >= 8 ? 8 : 0));
    };
    for (const auto& [name, plain] :
         {std::pair{"a", a}, {"b", b}, {"sub/c", Bytes{}}, {"sub/d/e", e}}) {
        SCOPED_TRACE(name);
        const Bytes cipher = qtest::read_bytes(path(name));
        EXPECT_EQ(cipher.size(), plain.size() / 8 * 8 + 8);
        EXPECT_EQ(but_final(cipher), but_final(engine_test::transform(plain, "pw", {}, true)));
    }
    EXPECT_EQ(qtest::read_bytes(path("sub/link")), qtest::read_bytes(path("a")));

    // The progress message: the name as one file's message shows it, the
    // set's files and bytes beneath it, one bar over the set; first at
    // nothing done, last at all of it.
    const kit::VScreen* first = nullptr;
    const kit::VScreen* last = nullptr;
    for (const kit::VScreen& s : script().frames)
        if (find(s, "Encrypting " + dir + "/").first >= 0) {
            if (first == nullptr) first = &s;
            last = &s;
        }
    ASSERT_NE(first, nullptr);
    const auto [row, col] = find(*first, "Encrypting ");
    EXPECT_EQ(row_at(*first, row + 1, col, 23), "0/4 files, 0.0/21.0 kB ");
    EXPECT_TRUE(attrs_at(*first, row + 1, col, 23, kit::palette::kTextWindow));
    EXPECT_EQ(row_at(*first, row - 1, col - 1, 1), "\332");
    // The message is as wide as its longest name line: that of sub/d/e.
    const std::string longest = "Encrypting " + dir + "/sub/d/e...";
    EXPECT_EQ(row_at(*first, row - 1, col + static_cast<int>(longest.size()), 1), "\277");
    const int bar_row = row + 3, bar_end = col + static_cast<int>(longest.size()) - 5;
    EXPECT_EQ(row_at(*first, bar_row, bar_end, 5), "   0%");
    EXPECT_EQ(row_at(*last, row + 1, col, 23), "4/4 files, 21.0/21.0 kB");
    EXPECT_EQ(row_at(*last, bar_row, col, 1), "\333");
    EXPECT_EQ(row_at(*last, bar_row, bar_end, 5), " 100%");

    // The pop-up at the end: the counts and the link passed over.
    const std::string done = "4 files encrypted, 0 failed, 1 skipped.";
    const auto [prow, pcol] = find(at_end(), done);
    ASSERT_GE(prow, 0);
    EXPECT_TRUE(
        attrs_at(at_end(), prow, pcol, static_cast<int>(done.size()), kit::palette::kTextWindow));
    EXPECT_EQ(row_at(at_end(), prow + 2, pcol, 8), "Skipped:");
    const std::string link = "  " + dir + "/sub/link: a symbolic link";
    EXPECT_EQ(row_at(at_end(), prow + 3, pcol, static_cast<int>(link.size())), link);

    // The same set decrypted with the same phrase: every file as it was.
    Direction = 0;
    script_set({true, true, true}, "pw");
    EXPECT_EQ(process_file(), 0);
    EXPECT_TRUE(find(at_end(), "4 files decrypted, 0 failed, 1 skipped.").first >= 0);
    EXPECT_EQ(qtest::read_bytes(path("a")), a);
    EXPECT_EQ(qtest::read_bytes(path("b")), b);
    EXPECT_EQ(qtest::read_bytes(path("sub/c")), Bytes{});
    EXPECT_EQ(qtest::read_bytes(path("sub/d/e")), e);
    EXPECT_TRUE(qtest::temp_files(dir).empty());
}

// b is locked as another run locks it: the others are done, and the pop-up
// names b with the reason; b is untouched.
TEST_F(ProcessSetTest, AFileThatFailsLeavesTheOthersDone) {
    const Bytes plain = qtest::pattern_bytes(100);
    for (const char* f : {"a", "b", "c"})
        qtest::write_bytes(path(f), plain);
    const int held = open(path("b").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

    Direction = 1;
    script_set({true, true, true}, "pw");
    EXPECT_EQ(process_file(), 0);
    close(held);
    EXPECT_EQ(script().pending(), 0u);
    EXPECT_TRUE(find(at_end(), "2 files encrypted, 1 failed, 0 skipped.").first >= 0);
    const std::string why = "  " + dir + "/b: is being processed by another run";
    const auto [row, col] = find(at_end(), "Failed:");
    ASSERT_GE(row, 0);
    EXPECT_EQ(row_at(at_end(), row + 1, col, static_cast<int>(why.size())), why);
    EXPECT_EQ(qtest::read_bytes(path("b")), plain);
    EXPECT_EQ(qtest::read_bytes(path("a")).size(), 104u);
    EXPECT_EQ(qtest::read_bytes(path("c")).size(), 104u);
    EXPECT_TRUE(qtest::temp_files(dir).empty());
}

// A marked empty directory stands for no file: the pop-up says so at
// once, with no pass phrase asked (the script would run out in a dialog).
TEST_F(ProcessSetTest, MarksWithNoFileBehindThemAskForNothing) {
    ASSERT_EQ(mkdir(path("empty").c_str(), 0700), 0);
    Direction = 1;
    script().record_frames = true;
    script().key(kit::kKeyTab).key(kit::kKeyDown).key(kit::kKeyInsert);
    script().key(kit::kKeyTab).key(kit::kKeyEnter); // OK
    script().key(kit::kKeyEnter);
    EXPECT_EQ(process_file(), 0);
    EXPECT_EQ(script().pending(), 0u);
    EXPECT_GE(find(at_end(), "0 files encrypted, 0 failed, 0 skipped.").first, 0);
}

// Leaving before the Yes touches nothing of the set, and clears the phrase.
TEST_F(ProcessSetTest, LeavingTheDialogsOfASetTouchesNothing) {
    const Bytes plain = qtest::pattern_bytes(100);
    qtest::write_bytes(path("a"), plain);
    qtest::write_bytes(path("b"), plain);
    for (const char* rest : {"pw\x1b", "pw\r\rpx\r\r", "pw\r\rpw\r\r\r"}) {
        SCOPED_TRACE(rest);
        Direction = 1;
        script().key(kit::kKeyTab).key(kit::kKeyDown).key(kit::kKeyInsert);
        script().key(kit::kKeyDown).key(kit::kKeyInsert).key(kit::kKeyEnter);
        script().text(rest);
        EXPECT_EQ(process_file(), 0);
        EXPECT_EQ(script().pending(), 0u);
        EXPECT_EQ(qtest::read_bytes(path("a")), plain);
        EXPECT_EQ(qtest::read_bytes(path("b")), plain);
        EXPECT_TRUE(qtest::all_zero(PassPhrase, sizeof PassPhrase));
        EXPECT_TRUE(qtest::all_zero(VerifyPhrase, sizeof VerifyPhrase));
    }
}

// The message while the marked set is walked: the files found so far,
// their thousands apart, right-aligned under the first line, which is
// wider than any count, so that the box keeps its size.
TEST(SetWalkText, CountsTheFilesFoundInAFixedWidth) {
    const std::string head = "Looking for the files of the marked set...\n";
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "0 files found"},
        {1, "1 file found"},
        {999, "999 files found"},
        {1000, "1,000 files found"},
        {12345, "12,345 files found"},
        {1234567, "1,234,567 files found"},
        {static_cast<std::size_t>(-1), "18,446,744,073,709,551,615 files found"},
    };
    for (const auto& [found, count] : cases) {
        SCOPED_TRACE(count);
        const std::string text = set_walk_text(found);
        ASSERT_TRUE(text.starts_with(head));
        const std::string line = text.substr(head.size());
        EXPECT_EQ(line.size(), head.size() - 1);
        EXPECT_TRUE(line.ends_with(count)) << line;
        EXPECT_EQ(line.find_first_not_of(' '), line.size() - std::string(count).size());
    }
}

// A marked tree of 900 files: the message counts them as the walk goes,
// in a box whose place and size stay, before the pass phrase is asked.
TEST_F(ProcessSetTest, TheWalkOfAMarkedTreeCountsTheFilesFound) {
    for (const char* d : {"big", "big/a", "big/b"}) {
        ASSERT_EQ(mkdir(path(d).c_str(), 0700), 0);
        for (int i = 0; i < 300; ++i)
            qtest::write_bytes(path(std::string(d) + "/f" + std::to_string(i)), {});
    }
    Direction = 1;
    script().record_frames = true;
    script().key(kit::kKeyTab).key(kit::kKeyDown).key(kit::kKeyInsert);
    script().key(kit::kKeyTab).key(kit::kKeyEnter); // OK
    script().key(kit::kKeyEsc);                     // the pass phrase left
    EXPECT_EQ(process_file(), 0);
    EXPECT_EQ(script().pending(), 0u);

    const std::string head = "Looking for the files of the marked set...";
    const int width = static_cast<int>(head.size());
    std::vector<std::string> counts;
    std::pair<int, int> first_at{-1, -1};
    for (const kit::VScreen& s : script().frames) {
        const auto at = find(s, head);
        if (at.first < 0) continue;
        if (first_at.first < 0) first_at = at;
        SCOPED_TRACE(counts.size());
        // The same box each time: its corners, and the count's row in the
        // message's colours.
        EXPECT_EQ(at, first_at);
        const auto [row, col] = at;
        EXPECT_EQ(row_at(s, row - 1, col - 1, 1), "\332");
        EXPECT_EQ(row_at(s, row - 1, col + width, 1), "\277");
        EXPECT_EQ(row_at(s, row + 2, col - 1, 1), "\300");
        EXPECT_EQ(row_at(s, row + 2, col + width, 1), "\331");
        EXPECT_TRUE(attrs_at(s, row + 1, col, width, kit::palette::kTextWindow));
        const std::string line = row_at(s, row + 1, col, width);
        if (counts.empty() || counts.back() != line) counts.push_back(line);
    }
    // At nothing found first, then a count on its way (the first new one is
    // drawn at once, later ones a few times a second).
    ASSERT_GE(counts.size(), 2u);
    EXPECT_EQ(counts[0], std::string(width - 13, ' ') + "0 files found");
    for (std::size_t i = 1; i < counts.size(); ++i) {
        const std::size_t n = std::stoul(counts[i]);
        EXPECT_GT(n, 0u) << counts[i];
        EXPECT_LE(n, 900u) << counts[i];
        EXPECT_TRUE(counts[i].ends_with(" files found")) << counts[i];
    }
}

} // namespace
