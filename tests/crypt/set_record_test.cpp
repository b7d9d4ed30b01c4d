// The record of a set that a signal ends: a line for each name the walk
// passed over or could not read and for each file in the set's order, in
// the command line's words, "not begun" for the files that had not ended,
// the summary last; the status the largest fatal error number of the
// failures. And the record really reaches standard error when a
// termination signal ends the process, with that status.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "core/signals.h"
#include "crypt/set_record.h"

namespace {

using file_set::Verdict;

file_set::FileEnd end_of(std::size_t index, Verdict verdict = Verdict::Done) {
    file_set::FileEnd end;
    end.index = index;
    end.verdict = verdict;
    return end;
}

const std::vector<file_set::Entry> kFiles = {
    {.name = "/w/a.txt"}, {.name = "/w/b.txt"}, {.name = "/w/c\x1b.txt"},
    {.name = "/w/d.txt"}, {.name = "/w/e.txt"}, {.name = "/w/f.txt"},
};

TEST(SetRecord, BeforeAnyEndEveryFileIsNotBegun) {
    SetRecord r(kFiles, true);
    EXPECT_EQ(r.text(), "quillok: /w/a.txt: not begun\n"
                        "quillok: /w/b.txt: not begun\n"
                        "quillok: '/w/c'$'\\e''.txt': not begun\n"
                        "quillok: /w/d.txt: not begun\n"
                        "quillok: /w/e.txt: not begun\n"
                        "quillok: /w/f.txt: not begun\n"
                        "quillok: 0 files encrypted, 0 skipped, 0 failed, 6 not begun\n");
    EXPECT_EQ(r.status(), 0);
}

// Each kind of end, told in the set's order whatever the order of ending.
TEST(SetRecord, TellsEachEndInTheSetsOrderAndTheWorstStatus) {
    SetRecord r(kFiles, false);
    file_set::Found found;
    found.skipped.push_back({.path = "/w/link", .reason = "a symbolic link"});
    r.walked(found);

    file_set::FileEnd stopped = end_of(4, Verdict::Failed);
    stopped.transform.result = transform::Result::Stopped;
    r.ended(stopped);
    file_set::FileEnd bad = end_of(1, Verdict::Failed);
    bad.transform.result = transform::Result::BadFinalBlock;
    r.ended(bad);
    r.ended(end_of(0));
    file_set::FileEnd same = end_of(3, Verdict::Skipped);
    same.same_as = 0;
    r.ended(same);
    file_set::FileEnd locked = end_of(2, Verdict::Failed);
    locked.step = {.outcome = in_place::Outcome::Input,
                   .reason = "is being processed by another run",
                   .path = kFiles[2].name.c_str()};
    r.ended(locked);

    const std::string text = r.text();
    EXPECT_EQ(text, std::string("quillok: /w/link: skipped: a symbolic link\n"
                                "quillok: /w/a.txt: decrypted\n"
                                "quillok: /w/b.txt: ") +
                        transform::kBadFinalBlockText +
                        "\n"
                        "quillok: '/w/c'$'\\e''.txt': is being processed by another run\n"
                        "quillok: /w/d.txt: skipped: the same file as /w/a.txt\n"
                        "quillok: /w/e.txt: not begun: stopped by the signal, the file as it "
                        "was\n"
                        "quillok: /w/f.txt: not begun\n"
                        "quillok: 1 file decrypted, 2 skipped, 2 failed, 2 not begun\n");
    EXPECT_EQ(r.status(), 7) << "a bad final block (7) is worse than a file not opened (3)";
}

// A kept result's note follows its file's line; a temporary directory's
// notice stands once before the files; a directory the walk could not
// read is a failure of status 3. With every file ended, no "not begun".
TEST(SetRecord, KeptNotesNoticesAndWalkErrors) {
    const std::vector<file_set::Entry> two = {{.name = "/w/a"}, {.name = "/w/b"}};
    SetRecord r(two, true);
    file_set::Found found;
    found.errors.push_back({.path = "/w/locked", .error = EACCES});
    r.walked(found);
    EXPECT_EQ(r.status(), 3);
    file_set::FileEnd a = end_of(0);
    a.temp_notice = "TMP is not used: no such directory";
    r.ended(a);
    file_set::FileEnd b = end_of(1, Verdict::Failed);
    b.step = {.outcome = in_place::Outcome::Write, .error = ENOSPC, .path = "/w/b"};
    b.note = "quillok: /w/TMP1.b.whole holds the whole result; cp /w/TMP1.b.whole /w/b";
    b.temp_notice = a.temp_notice;
    r.ended(b);
    EXPECT_EQ(r.text(), "quillok: /w/locked: Permission denied\n"
                        "quillok: TMP is not used: no such directory\n"
                        "quillok: /w/a: encrypted\n"
                        "quillok: /w/b: No space left on device\n"
                        "quillok: /w/TMP1.b.whole holds the whole result; cp /w/TMP1.b.whole /w/b\n"
                        "quillok: 1 file encrypted, 0 skipped, 2 failed\n");
    EXPECT_EQ(r.status(), 6);
}

// In a child: the record armed, a termination signal during a deferral
// (as a set's run takes them) ends the process with the record on its
// standard error and the worst failure's status; with no failure, by the
// signal itself. Disarmed, nothing is written.
TEST(SetRecord, ATerminationSignalWritesItAndEndsWithTheWorstStatus) {
    struct Case {
        const char* what;
        bool fail, arm;
        int status; // exit status, or 128 + signal
    };
    const Case cases[] = {
        {"a failure", true, true, 6},
        {"no failure", false, true, 128 + SIGTERM},
        {"disarmed", true, false, 128 + SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(pipe_fds[1], STDERR_FILENO);
            close(pipe_fds[0]);
            core::install_signal_handlers();
            const std::vector<file_set::Entry> one = {{.name = "/w/a"}};
            SetRecord r(one, true);
            if (c.fail) {
                file_set::FileEnd e = end_of(0, Verdict::Failed);
                e.transform = {.result = transform::Result::WriteError, .error = EIO};
                r.ended(e);
            }
            if (c.arm) r.arm();
            std::atomic<bool> stop{false};
            core::defer_termination(&stop);
            raise(SIGTERM);
            core::end_deferred_termination();
            _exit(99); // not reached
        }
        close(pipe_fds[1]);
        std::string err;
        char buf[512];
        for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;)
            err.append(buf, static_cast<std::size_t>(n));
        close(pipe_fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const int got = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        EXPECT_EQ(got, c.status);
        if (!c.arm) {
            EXPECT_EQ(err, "");
        } else if (c.fail) {
            EXPECT_EQ(err, "quillok: /w/a: writing its temporary file: Input/output error\n"
                           "quillok: 0 files encrypted, 0 skipped, 1 failed\n");
        } else {
            EXPECT_EQ(err, "quillok: /w/a: not begun\n"
                           "quillok: 0 files encrypted, 0 skipped, 0 failed, 1 not begun\n");
        }
    }
}

} // namespace
