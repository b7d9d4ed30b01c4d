// The real program in a pseudo-terminal with files marked in its selector:
// three files and a directory (a link below it passed over) encrypted with
// one pass phrase, checked with OpenSSL's DES, and decrypted back; a file
// locked by another process fails while the others are done, and the
// pop-up says so. How a set ends otherwise is in file_set_end_test.cpp.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <unistd.h>

#include <fcntl.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/program.h"
#include "e2e/set_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::Key;
using e2e::PtyTerm;
using qtest::read_file;
using qtest::write_file;

using settest::content;
using settest::encrypted_from;
using settest::in_work;
using settest::kRunMs;
using settest::open_list;
using settest::phrase_and_yes;

using settest::content;
// ../ sub/ a.txt b.txt c.txt: sub/ by Insert, the three files by + and
// *.txt; Enter on a.txt takes the set, which is walked before the pass
// phrase is asked for.
void mark_only(PtyTerm& t, const char* item) {
    ASSERT_NO_FATAL_FAILURE(open_list(t, item));
    t.key(Key::Down);
    t.key(Key::Insert);
    t.send("+");
    ASSERT_TRUE(e2e::settles_at(t, 20, 18, "Mark: "));
    t.send("*.txt");
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::settles_at(t, 20, 52, " 4 marked "));
    t.key(Key::Down); // Enter on a file: on sub/ it would enter it
    t.key(Key::Enter);
}

void mark_set(PtyTerm& t, const char* item) {
    ASSERT_NO_FATAL_FAILURE(mark_only(t, item));
    ASSERT_NO_FATAL_FAILURE(phrase_and_yes(t));
}

// The pop-up at the end, waiting for its Enter, and then the bar again.
void close_report(PtyTerm& t, const std::string& summary) {
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::settles_without(t, summary));
    EXPECT_EQ(t.text_at(2, 3, 7), "Encrypt") << t.dump();
}

TEST(FileSetEndToEnd, ThreeFilesAndADirectoryEncryptedAndDecryptedBack) {
    qtest::ProgramDir d;
    qtest::ScratchDir w{"quillok-work"};
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.txt", content(5000, 1)},        {"b.txt", content(20003, 2)},
        {"c.txt", content(3, 3)},           {"sub/x.bin", content(300000, 4)},
        {"sub/deep/y.bin", content(17, 5)},
    };
    fs::create_directories(w.path("sub/deep"));
    for (const auto& [name, bytes] : files)
        write_file(w.path(name), bytes);
    fs::create_symlink("../a.txt", w.path("sub/link"));
    const std::string errors = d.path("stderr");

    PtyTerm t({d.exe}, in_work(w, errors));
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    ASSERT_NO_FATAL_FAILURE(mark_set(t, "e"));
    const std::string summary = "5 files encrypted, 0 failed, 1 skipped.";
    ASSERT_TRUE(e2e::settles_on(t, summary, kRunMs));
    const auto at = t.find_text(summary);
    ASSERT_TRUE(at.has_value());
    EXPECT_TRUE(e2e::attrs_are(t, at->first, at->second, static_cast<int>(summary.size()), 0x1B));
    EXPECT_TRUE(e2e::cells_are(t, at->first + 2, at->second, "Skipped:", 0x1B));
    EXPECT_TRUE(e2e::cells_are(t, at->first + 3, at->second,
                               "  " + w.path("sub/link") + ": a symbolic link", 0x1B));
    EXPECT_TRUE(t.has_text("Press Enter")) << t.dump();
    EXPECT_FALSE(qtest::has_temp_file(w.dir()));
    for (const auto& [name, bytes] : files)
        EXPECT_TRUE(encrypted_from(read_file(w.path(name)), bytes)) << name;
    ASSERT_NO_FATAL_FAILURE(close_report(t, summary));

    ASSERT_NO_FATAL_FAILURE(mark_set(t, "d"));
    const std::string back = "5 files decrypted, 0 failed, 1 skipped.";
    ASSERT_TRUE(e2e::settles_on(t, back, kRunMs));
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(read_file(w.path(name)), bytes) << name;
    EXPECT_FALSE(qtest::has_temp_file(w.dir()));
    ASSERT_NO_FATAL_FAILURE(close_report(t, back));
    qtest::leave(t);
    // Nothing went to standard error while the screen was the program's.
    EXPECT_EQ(read_file(errors), "");
}

// sub/deep swapped for a link to a directory outside the set while
// "Enter Password" shows, the set walked already: the file below it is
// refused as changed since the walk, and the file the link leads to stays
// as it was, plain for the encryption and encrypted for the decryption.
TEST(FileSetEndToEnd, ADirectorySwappedForALinkAfterTheWalkIsNotFollowed) {
    qtest::ProgramDir d;
    qtest::ScratchDir w{"quillok-work"};
    qtest::ScratchDir outside{"quillok-outside"};
    fs::create_directories(w.path("sub/deep"));
    for (const char* f : {"a.txt", "b.txt", "c.txt", "sub/x.bin", "sub/deep/y.bin"})
        write_file(w.path(f), content(3000, 9));
    PtyTerm t({d.exe}, in_work(w, d.path("stderr")));
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));

    struct Phase {
        const char* item;
        const char* summary;
    };
    for (const Phase& p : {Phase{"e", "4 files encrypted, 1 failed, 0 skipped."},
                           Phase{"d", "4 files decrypted, 1 failed, 0 skipped."}}) {
        SCOPED_TRACE(p.item);
        // Plain before the encryption; before the decryption the bytes of
        // a file the set's pass phrase opens.
        const std::string theirs = *p.item == 'e' ? content(400, 7) : read_file(w.path("a.txt"));
        write_file(outside.path("y.bin"), theirs);
        ASSERT_NO_FATAL_FAILURE(mark_only(t, p.item));
        ASSERT_TRUE(e2e::settles_on(t, "Enter Password"));
        fs::rename(w.path("sub/deep"), w.path("sub/deep.old"));
        fs::create_directory_symlink(outside.dir(), w.path("sub/deep"));
        ASSERT_NO_FATAL_FAILURE(phrase_and_yes(t));
        ASSERT_TRUE(e2e::settles_on(t, p.summary, kRunMs)) << t.dump();
        EXPECT_TRUE(t.has_text("  " + w.path("sub/deep/y.bin") + ": changed since the walk"))
            << t.dump();
        EXPECT_EQ(read_file(outside.path("y.bin")), theirs);
        EXPECT_FALSE(qtest::has_temp_file(outside.dir()));
        ASSERT_NO_FATAL_FAILURE(close_report(t, p.summary));
        fs::remove(w.path("sub/deep"));
        fs::rename(w.path("sub/deep.old"), w.path("sub/deep"));
    }
    EXPECT_EQ(read_file(w.path("a.txt")), content(3000, 9));
    qtest::leave(t);
}

// b.txt is locked by this test, as another run would lock it: a.txt and
// c.txt are done, and the pop-up names b.txt with the reason.
TEST(FileSetEndToEnd, AFileLockedByAnotherProcessFailsAndTheOthersAreDone) {
    qtest::ProgramDir d;
    qtest::ScratchDir w{"quillok-work"};
    for (const char* f : {"a.txt", "b.txt", "c.txt"})
        write_file(w.path(f), "plain text\n");
    const int held = open(w.path("b.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

    PtyTerm t({d.exe}, in_work(w, d.path("stderr")));
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    ASSERT_NO_FATAL_FAILURE(open_list(t, "e"));
    t.send("*"); // every listed file marked
    ASSERT_TRUE(e2e::settles_at(t, 20, 52, " 3 marked "));
    t.key(Key::Down); // on a.txt: Enter on ../ would leave the directory
    t.key(Key::Enter);
    ASSERT_NO_FATAL_FAILURE(phrase_and_yes(t));
    const std::string summary = "2 files encrypted, 1 failed, 0 skipped.";
    ASSERT_TRUE(e2e::settles_on(t, summary, kRunMs));
    EXPECT_TRUE(t.has_text("Failed:")) << t.dump();
    EXPECT_TRUE(t.has_text("  " + w.path("b.txt") + ": is being processed by another run"))
        << t.dump();
    close(held);
    EXPECT_EQ(read_file(w.path("b.txt")), "plain text\n");
    EXPECT_TRUE(encrypted_from(read_file(w.path("a.txt")), "plain text\n"));
    EXPECT_TRUE(encrypted_from(read_file(w.path("c.txt")), "plain text\n"));
    ASSERT_NO_FATAL_FAILURE(close_report(t, summary));
    qtest::leave(t);
}

} // namespace
