// The real program in a pseudo-terminal, a marked set ended early: by
// SIGTERM, by Ctrl-C typed at the terminal, or by Q or Ctrl-C on the notice
// of a terminal made too small during the set. Each leaves every file
// whole, no temporary file, the terminal handed back, and on standard
// error a line for every file and the summary; the exit status is the
// signal's, or the worst failure's where a file failed. And a name typed
// with marks made: it joins the set, and the screen says so before the
// pass phrase is asked.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <unistd.h>

#include <fcntl.h>

#include <csignal>
#include <cstdlib>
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
using settest::said_of;

constexpr int kFiles = 48;

enum class End { Sigterm, CtrlC, NoticeQ, NoticeCtrlC };

struct EndCase {
    const char* name;
    End end;
    int status;
};

// many/ marked alone and its run begun, its message up.
void start_many(PtyTerm& t) {
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    ASSERT_NO_FATAL_FAILURE(settest::open_list(t, "e"));
    t.key(Key::Down);
    t.key(Key::Insert);
    ASSERT_TRUE(e2e::settles_at(t, 20, 52, " 1 marked "));
    t.key(Key::Tab); // OK: Enter on many/ would enter it
    t.key(Key::Enter);
    ASSERT_NO_FATAL_FAILURE(settest::phrase_and_yes(t));
}

void end_set(PtyTerm& t, End end) {
    switch (end) {
    case End::Sigterm:
        t.kill(SIGTERM);
        return;
    case End::CtrlC:
        t.send("\x03"); // the terminal's interrupt character
        return;
    case End::NoticeQ:
    case End::NoticeCtrlC:
        // The set goes on behind the notice; its key ends it.
        t.resize(20, 70);
        ASSERT_TRUE(e2e::shows(t, "Resize this window, or press Q to quit.", kRunMs));
        t.send("x"); // any other key does nothing there
        t.send(end == End::NoticeQ ? "Q" : "\x03");
        return;
    }
}

// A directory of 48 files of 4 MiB marked alone, ended once a temporary
// file shows the set under way.
class FileSetEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(FileSetEnd, LeavesEveryFileWholeAndARecordOfEach) {
    qtest::ProgramDir d;
    qtest::ScratchDir w{"quillok-work"};
    fs::create_directory(w.path("many"));
    std::vector<std::string> plain;
    for (int i = 0; i < kFiles; ++i) {
        plain.push_back(content((4u << 20) + static_cast<unsigned>(i), static_cast<unsigned>(i)));
        write_file(w.path("many/f" + std::to_string(100 + i)), plain.back());
    }
    PtyTerm t({d.exe}, in_work(w, d.path("stderr")));
    ASSERT_NO_FATAL_FAILURE(start_many(t));
    ASSERT_TRUE(t.wait_for([&] { return qtest::has_temp_file(w.dir()); }, kRunMs)) << t.dump();
    // The message of the set, drawn before its first file began: a name
    // and the set's figures beneath it.
    ASSERT_TRUE(e2e::shows(t, "Encrypting " + w.path("many/f1")));
    const auto at = t.find_text("Encrypting ");
    ASSERT_TRUE(at.has_value());
    EXPECT_NE(t.text_at(at->first + 1, at->second, 20).find("/48 files, "), std::string::npos)
        << t.dump();
    EXPECT_TRUE(e2e::attrs_are(t, at->first + 1, at->second, 20, 0x1B));
    ASSERT_NO_FATAL_FAILURE(end_set(t, GetParam().end));
    ASSERT_TRUE(e2e::exits_with(t, GetParam().status, kRunMs));
    EXPECT_TRUE(e2e::terminal_restored(t));
    EXPECT_FALSE(t.has_text(" failed, ")) << t.dump();

    // Each file as it was or wholly encrypted, and standard error says
    // which, once.
    const std::string errors = read_file(d.path("stderr"));
    std::size_t encrypted = 0, not_begun = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = w.path("many/f" + std::to_string(100 + i));
        const std::string now = read_file(path);
        const std::string said = said_of(errors, path);
        if (now == plain[static_cast<std::size_t>(i)]) {
            EXPECT_TRUE(said.starts_with("not begun")) << path << ": " << said;
            ++not_begun;
            continue;
        }
        EXPECT_TRUE(encrypted_from(now, plain[static_cast<std::size_t>(i)])) << path;
        EXPECT_EQ(said, "encrypted") << path;
        ++encrypted;
    }
    EXPECT_EQ(settest::last_line(errors),
              "quillok: " + std::to_string(encrypted) + (encrypted == 1 ? " file" : " files") +
                  " encrypted, 0 skipped, 0 failed, " + std::to_string(not_begun) + " not begun")
        << errors;
    // Nothing is left: a partial result goes, and a file whose result was
    // whole is finished before the program ends.
    for (const auto& e : fs::directory_iterator(w.dir()))
        EXPECT_FALSE(e.path().filename().string().starts_with("TMP")) << e.path() << " is left";
    EXPECT_GT(not_begun, 0u) << "the set was over before it was ended";
}

INSTANTIATE_TEST_SUITE_P(Ends, FileSetEnd,
                         ::testing::Values(EndCase{"Sigterm", End::Sigterm, 128 + SIGTERM},
                                           EndCase{"CtrlC", End::CtrlC, 128 + SIGINT},
                                           EndCase{"NoticeQ", End::NoticeQ, 128 + SIGINT},
                                           EndCase{"NoticeCtrlC", End::NoticeCtrlC, 128 + SIGINT}),
                         [](const ::testing::TestParamInfo<EndCase>& p) {
                             return std::string(p.param.name);
                         });

// A file of the set that failed before the end: the exit status is its
// fatal error's (3, the file cannot be opened), and its line says why.
TEST(FileSetEndToEnd, EndedAfterAFailureExitsWithTheFailuresStatus) {
    qtest::ProgramDir d;
    qtest::ScratchDir w{"quillok-work"};
    fs::create_directory(w.path("many"));
    write_file(w.path("many/f000"), "locked\n"); // first in the set
    for (int i = 0; i < kFiles; ++i)
        write_file(w.path("many/f" + std::to_string(100 + i)),
                   content((4u << 20) + static_cast<unsigned>(i), static_cast<unsigned>(i)));
    const int held = open(w.path("many/f000").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

    PtyTerm t({d.exe}, in_work(w, d.path("stderr")));
    ASSERT_NO_FATAL_FAILURE(start_many(t));
    // A file's end on the set's figures: the first one's, whose lock
    // fails at once where the others take a while. (The message is drawn
    // a few times a second, so the count seen may be past 1.)
    const auto files_ended = [&] {
        const auto at = t.find_text("/49 files, ");
        if (!at.has_value()) return 0;
        const std::string row = t.text_at(at->first, 0, at->second);
        const std::size_t digits = row.find_last_not_of("0123456789");
        return std::atoi(row.c_str() + (digits == std::string::npos ? 0 : digits + 1));
    };
    ASSERT_TRUE(e2e::becomes(
        t, [&] { return files_ended() >= 1; }, "a file ended", kRunMs));
    t.kill(SIGTERM);
    ASSERT_TRUE(e2e::exits_with(t, 3, kRunMs));
    EXPECT_TRUE(e2e::terminal_restored(t));
    close(held);
    const std::string errors = read_file(d.path("stderr"));
    EXPECT_EQ(said_of(errors, w.path("many/f000")), "is being processed by another run") << errors;
    EXPECT_EQ(read_file(w.path("many/f000")), "locked\n");
    EXPECT_NE(settest::last_line(errors).find(" encrypted, 0 skipped, 1 failed, "),
              std::string::npos)
        << errors;
}

// a.txt and b.txt marked, c.txt typed into the name field: it joins them,
// the screen says so above the dialogs, and the three are encrypted. A
// typed name that is marked already adds nothing; one that cannot be
// processed is refused in the selector, which stays open.
TEST(FileSetEndToEnd, ANameTypedWithMarksJoinsTheSet) {
    struct Case {
        const char* typed;
        const char* told; // the second line of the message above the dialogs; "" for none
        const char* count;
        const char* summary;
    };
    qtest::ProgramDir d;
    qtest::ScratchDir w{"quillok-work"};
    const Case cases[] = {
        {"c.txt", "c.txt:", "3 files to encrypt", "3 files encrypted, 0 failed, 0 skipped."},
        {"b.txt", "", "The marked set: 2 files to encrypt",
         "2 files encrypted, 0 failed, 0 skipped."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        for (const char* f : {"a.txt", "b.txt", "c.txt"})
            write_file(w.path(f), std::string("plain ") + f);
        PtyTerm t({d.exe}, in_work(w, d.path("stderr")));
        ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
        ASSERT_NO_FATAL_FAILURE(settest::open_list(t, "e"));
        t.key(Key::Down);
        t.send(" ");
        t.key(Key::Down);
        t.send(" ");
        ASSERT_TRUE(e2e::settles_at(t, 20, 52, " 2 marked "));
        t.key(Key::BackTab); // the name field
        t.send("missing.txt");
        t.key(Key::Enter);
        ASSERT_TRUE(e2e::settles_at(t, 7, 19, "Not found")) << t.dump();
        t.send("\x15"); // Ctrl-U: the field emptied
        t.send(c.typed);
        t.key(Key::Enter);
        ASSERT_TRUE(e2e::shows(t, "Enter Password"));
        ASSERT_TRUE(e2e::shows(t, c.count)) << t.dump();
        const auto at = t.find_text(c.count);
        ASSERT_TRUE(at.has_value());
        EXPECT_TRUE(e2e::attrs_are(t, at->first, at->second, 18, 0x1B));
        if (*c.told != '\0') {
            EXPECT_TRUE(t.has_text("The marked set and the name typed,")) << t.dump();
            EXPECT_TRUE(t.has_text(w.path(c.told))) << t.dump();
        } else {
            EXPECT_FALSE(t.has_text("name typed")) << t.dump();
        }
        ASSERT_NO_FATAL_FAILURE(settest::phrase_and_yes(t));
        ASSERT_TRUE(e2e::settles_on(t, c.summary, kRunMs));
        EXPECT_FALSE(t.has_text(c.count)) << t.dump();
        t.key(Key::Enter);
        ASSERT_TRUE(e2e::settles_without(t, c.summary));
        qtest::leave(t);
        const int n = c.summary[0] - '0';
        for (int i = 0; i < 3; ++i) {
            const std::string f = std::string(1, static_cast<char>('a' + i)) + ".txt";
            const std::string plain = "plain " + f;
            if (i < n)
                EXPECT_TRUE(encrypted_from(read_file(w.path(f)), plain)) << f;
            else
                EXPECT_EQ(read_file(w.path(f)), plain) << f;
        }
    }
}

} // namespace
