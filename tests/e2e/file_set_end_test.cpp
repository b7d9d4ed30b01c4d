// The real program in a pseudo-terminal, a marked set ended early: by
// SIGTERM, by Ctrl-C typed at the terminal, or by Q or Ctrl-C on the notice
// of a terminal made too small during the set. Each leaves every file
// whole, no temporary file, the terminal handed back, and on standard
// error a line for every file and the summary; the exit status is the
// signal's, or the worst failure's where a file failed. And a name typed
// with marks made: it joins the set, and the screen says so before the
// pass phrase is asked.
//
// A set to be ended runs on one core (taskset), so that it takes one job
// and its files in their order, under strace, which stops it right after
// the first read of its second 4 MiB file: the file before it is over,
// that one under way and the rest not begun, whatever the machine's
// speed or load. A signal is sent while it is stopped; keys are typed
// once it is let go, with 46 files of 4 MiB still to do on its one core.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <unistd.h>

#include <fcntl.h>
#include <sched.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/fault_support.h"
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

// The program on one of the cores the test may run on, under strace,
// which stops it right after the first read of `held`.
std::vector<std::string> held_at(const std::string& held, const qtest::ProgramDir& d) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    int cpu = 0;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        while (cpu < CPU_SETSIZE - 1 && !CPU_ISSET(cpu, &cpus))
            ++cpu;
    std::vector<std::string> argv = {"taskset", "-c", std::to_string(cpu)};
    const auto traced = faults::under_strace({"read", held, 1}, d.path("strace.log"), {d.exe});
    argv.insert(argv.end(), traced.begin(), traced.end());
    return argv;
}

// Standard error to its file, and LeakSanitizer off: it cannot work in a
// traced process.
e2e::PtyOptions traced_in_work(const qtest::ScratchDir& w, const qtest::ProgramDir& d) {
    e2e::PtyOptions o = in_work(w, d.path("stderr"));
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.set_env("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0");
    return o;
}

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

// The end of the set held at `program`: a signal while it is stopped, or
// keys once it goes on.
void end_set(PtyTerm& t, pid_t program, End end) {
    switch (end) {
    case End::Sigterm:
        ASSERT_EQ(::kill(program, SIGTERM), 0);
        ASSERT_TRUE(faults::resume(program));
        return;
    case End::CtrlC:
        // The terminal's interrupt character, typed once the set goes on
        // (one file at a time, 46 to go).
        ASSERT_TRUE(faults::resume(program));
        t.send("\x03");
        return;
    case End::NoticeQ:
    case End::NoticeCtrlC:
        // The set goes on behind the notice, one file at a time with 46
        // to go; its key ends it.
        t.resize(20, 70);
        ASSERT_TRUE(faults::resume(program));
        ASSERT_TRUE(e2e::shows(t, "Resize this window, or press Q to quit.", kRunMs)) << t.dump();
        t.send("x"); // any other key does nothing there
        t.send(end == End::NoticeQ ? "Q" : "\x03");
        return;
    }
}

// A directory of 48 files of 4 MiB marked alone, ended with its second
// file under way.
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
    PtyTerm t(held_at(w.path("many/f101"), d), traced_in_work(w, d));
    ASSERT_NO_FATAL_FAILURE(start_many(t));
    pid_t program = -1;
    ASSERT_TRUE(faults::stopped(t, d.path("strace.log"), program));
    // The message of the set, drawn before its first file began: a name
    // and the set's figures beneath it.
    ASSERT_TRUE(e2e::shows(t, "Encrypting " + w.path("many/f1")));
    const auto at = t.find_text("Encrypting ");
    ASSERT_TRUE(at.has_value());
    EXPECT_NE(t.text_at(at->first + 1, at->second, 20).find("/48 files, "), std::string::npos)
        << t.dump();
    EXPECT_TRUE(e2e::attrs_are(t, at->first + 1, at->second, 20, 0x1B));
    ASSERT_NO_FATAL_FAILURE(end_set(t, program, GetParam().end));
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
    // The first file was over when the end was made: it is done whole.
    EXPECT_EQ(said_of(errors, w.path("many/f100")), "encrypted");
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
// The first file is locked by the test (as by another run).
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

    // Held at its second 4 MiB file: the locked one, first, has failed,
    // and the file after it is over.
    PtyTerm t(held_at(w.path("many/f101"), d), traced_in_work(w, d));
    ASSERT_NO_FATAL_FAILURE(start_many(t));
    pid_t program = -1;
    ASSERT_TRUE(faults::stopped(t, d.path("strace.log"), program));
    ASSERT_EQ(::kill(program, SIGTERM), 0);
    ASSERT_TRUE(faults::resume(program));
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
