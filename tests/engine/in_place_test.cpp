// The in-place steps on their own, with no screen: what each refuses and
// why, what each leaves on the disk when it fails, and a whole replace
// that keeps the file's identity. The result here is any content written
// into the temporary file, so the cases need no cipher.
#include "engine/in_place.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>

#include "engine/in_place_fixture.h"

namespace {

namespace fs = std::filesystem;
using in_place::File;
using in_place::Outcome;
using in_place::Status;
using qtest::Bytes;
using InPlace = qtest::InPlace;

TEST_F(InPlace, ReplaceKeepsTheFilesIdentityAndLeavesNoTemporaryFile) {
    ASSERT_EQ(link(path("data").c_str(), path("hard-link").c_str()), 0);
    ASSERT_EQ(chmod(path("data").c_str(), 0644), 0);
    qtest::chown_to_nobody(path("data"));
    struct stat before {};
    ASSERT_EQ(stat(path("data").c_str(), &before), 0);
    {
        File f;
        prepare(f);
        EXPECT_EQ(std::string(f.temp_path()), path("TMP" + std::to_string(getpid())));
        const Status s = replace(f);
        EXPECT_TRUE(s.ok()) << static_cast<int>(s.outcome) << " " << s.error;
    }
    struct stat after {};
    ASSERT_EQ(stat(path("data").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(qtest::read_bytes(path("data")), result) << "cut to the shorter result";
    EXPECT_EQ(qtest::read_bytes(path("hard-link")), result) << "every link sees the result";
    EXPECT_TRUE(qtest::temp_files(dir).empty());
}

TEST_F(InPlace, OpenTakesOnlyAPlainFileItCanWriteAndLock) {
    ASSERT_EQ(symlink("data", path("link").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0666), 0);
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    struct Case {
        const char* name;
        int error;          // errno, or 0 with a reason of the program's own
        const char* reason; // a part of it
    } const cases[] = {
        {"missing", ENOENT, nullptr},
        {"link", 0, "not a plain file"},
        {"fifo", 0, "not a plain file"},
        {"dir", 0, "is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File f;
        const Status s = f.open(path(c.name).c_str());
        EXPECT_EQ(s.outcome, Outcome::Input);
        EXPECT_EQ(s.error, c.error);
        if (c.reason != nullptr) {
            ASSERT_NE(s.reason, nullptr);
            EXPECT_NE(std::string(s.reason).find(c.reason), std::string::npos) << s.reason;
        }
        EXPECT_EQ(std::string(s.path), path(c.name));
    }

    // A second run on the same file is refused while the first holds it.
    File first;
    ASSERT_TRUE(first.open(path("data").c_str()).ok());
    File second;
    const Status s = second.open(path("data").c_str());
    EXPECT_EQ(s.outcome, Outcome::Input);
    ASSERT_NE(s.reason, nullptr);
    EXPECT_NE(std::string(s.reason).find("another run"), std::string::npos);
}

TEST_F(InPlace, ReadOnlyFileOrDirectoryAsAnUnprivilegedUser) {
    qtest::chown_to_nobody(dir);
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> set_up;
        Outcome outcome; // of the first step that fails
    } const cases[] = {
        {"read-only file", [](const std::string& d) { chmod((d + "/data").c_str(), 0444); },
         Outcome::Input},
        // The file's own directory need not be writable: only TMP's.
        {"read-only directory, TMP elsewhere writable",
         [](const std::string& d) {
             mkdir((d + "/tmp").c_str(), 0755);
             chmod((d + "/data").c_str(), 0644);
             setenv("TMP", (d + "/tmp").c_str(), 1);
             chmod(d.c_str(), 0555);
         },
         Outcome::Done},
        // Passed over for the next directory, the file's own.
        {"TMP unwritable",
         [](const std::string& d) {
             chmod((d + "/data").c_str(), 0644);
             mkdir((d + "/locked").c_str(), 0555);
             setenv("TMP", (d + "/locked").c_str(), 1);
         },
         Outcome::Done},
        {"TMP writable but not readable, so that it cannot be flushed",
         [](const std::string& d) {
             chmod((d + "/data").c_str(), 0644);
             mkdir((d + "/hidden").c_str(), 0311);
             setenv("TMP", (d + "/hidden").c_str(), 1);
         },
         Outcome::Done},
        {"no directory left: TMP and the file's own read-only, the current one unreadable",
         [](const std::string& d) {
             chmod((d + "/data").c_str(), 0644);
             mkdir((d + "/locked").c_str(), 0555);
             mkdir((d + "/hidden").c_str(), 0311);
             setenv("TMP", (d + "/locked").c_str(), 1);
             chdir((d + "/hidden").c_str());
             chmod(d.c_str(), 0555);
         },
         Outcome::Output},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qtest::write_bytes(path("data"), original);
        qtest::chown_to_nobody(path("data"));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            qtest::become_nobody();
            c.set_up(dir);
            File f;
            Status s = f.open(path("data").c_str());
            if (s.ok()) s = f.create_temp();
            if (s.ok()) read_through(f);
            if (s.ok() && write(f.temp_fd(), "12345678", 8) == 8) s = replace(f);
            _exit(static_cast<int>(s.outcome));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(c.outcome));
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        const Bytes replaced{'1', '2', '3', '4', '5', '6', '7', '8'};
        EXPECT_EQ(qtest::read_bytes(path("data")),
                  c.outcome == Outcome::Done ? replaced : original);
        EXPECT_TRUE(qtest::temp_files(dir).empty());
        for (const char* sub : {"locked", "hidden"})
            rmdir(path(sub).c_str());
        setenv("TMP", dir.c_str(), 1);
    }
}

// What another program may do meanwhile, and what each step then leaves:
// the file untouched in every case, and the temporary file kept only where
// it is worth keeping.
TEST_F(InPlace, ChangesByOthersAreNeverOverwritten) {
    struct Case {
        const char* what;
        std::function<void(const InPlace& t, const File& f)> act; // after the transform
        Outcome outcome;
        const char* kept; // suffix of the temporary file left; nullptr: none
    } const cases[] = {
        {"the file grew",
         [](const InPlace& t, const File&) {
             std::ofstream(t.path("data"), std::ios::app) << "more";
         },
         Outcome::Output, ""},
        {"the temporary file removed", [](const InPlace&, const File& f) { unlink(f.temp_path()); },
         Outcome::Input, nullptr},
        {"a new file saved under the name",
         [](const InPlace& t, const File&) {
             qtest::write_bytes(t.path("new"), {'n', 'e', 'w'});
             rename(t.path("new").c_str(), t.path("data").c_str());
         },
         Outcome::Output, ".whole"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qtest::write_bytes(path("data"), original);
        const Bytes before = original;
        std::string kept;
        {
            File f;
            prepare(f);
            // The same second of the clock must not hide a change of size.
            c.act(*this, f);
            const Status s = f.ready_to_overwrite(); // the first step that fails
            EXPECT_EQ(s.outcome, c.outcome);
            // A failure of the temporary file is the command line's output
            // error, whatever its number.
            EXPECT_EQ(s.temp, std::string(c.what) == "the temporary file removed");
            if (c.kept != nullptr) {
                ASSERT_NE(s.kept, nullptr);
                kept = s.kept;
                EXPECT_EQ(s.what == in_place::Kept::OldContent, std::string(c.kept) == ".whole");
            } else {
                EXPECT_EQ(s.kept, nullptr);
            }
        }
        if (std::string(c.what) == "the file grew") {
            Bytes grown = original;
            grown.insert(grown.end(), {'m', 'o', 'r', 'e'});
            EXPECT_EQ(qtest::read_bytes(path("data")), grown);
        } else if (std::string(c.what) == "a new file saved under the name") {
            const Bytes saved{'n', 'e', 'w'};
            EXPECT_EQ(qtest::read_bytes(path("data")), saved);
        } else {
            EXPECT_EQ(qtest::read_bytes(path("data")), original);
        }
        const auto temps = qtest::temp_files(dir);
        if (c.kept == nullptr) {
            EXPECT_TRUE(temps.empty());
        } else {
            ASSERT_EQ(temps.size(), 1u);
            EXPECT_EQ(temps[0], kept);
            const std::string name = std::string("TMP") + std::to_string(getpid());
            EXPECT_TRUE(kept.ends_with(*c.kept == '\0' ? name : name + ".data" + c.kept)) << kept;
            EXPECT_EQ(qtest::read_bytes(kept), result);
            fs::remove(kept);
        }
    }
}

// The .whole name taken by another file after the temporary file was
// made: the failure names that file, which stays as it is, and the
// user's file is untouched.
TEST_F(InPlace, ATakenWholeNameIsTheOneNamed) {
    qtest::write_bytes(path("data"), original);
    File f;
    prepare(f);
    const std::string whole = f.whole_path();
    qtest::write_bytes(whole, {'o', 't', 'h', 'e', 'r'});
    const Status s = f.ready_to_overwrite();
    EXPECT_EQ(s.error, EEXIST);
    ASSERT_NE(s.path, nullptr);
    EXPECT_EQ(std::string(s.path), whole);
    EXPECT_EQ(qtest::read_bytes(whole), (Bytes{'o', 't', 'h', 'e', 'r'}));
    EXPECT_EQ(qtest::read_bytes(path("data")), original);
    fs::remove(whole);
}

// From the first byte written on, the whole result is in TMP<n>.whole
// alone: a failed copy back keeps it and names it.
TEST_F(InPlace, FailedCopyBackKeepsTheWholeResultByName) {
    original = qtest::pattern_bytes(10u << 20); // two steps of the kernel's copy
    result = qtest::pattern_bytes((10u << 20) + 8, 3);
    qtest::write_bytes(path("data"), original);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        File f;
        prepare(f);
        Status s = f.ready_to_overwrite();
        if (!s.ok()) _exit(90);
        // Writes beyond the original's length fail (EFBIG) from now on.
        const rlimit limit{10u << 20, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        s = f.copy_back({});
        const bool named = s.kept != nullptr && std::string(s.kept).ends_with(".data.whole");
        _exit(s.outcome == Outcome::Write && s.error == EFBIG &&
                      s.what == in_place::Kept::Overwrite && named
                  ? 0
                  : 91);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The whole result, and beside it its record: TMP<n>.rec of the same n.
    auto temps = qtest::temp_files(dir);
    std::sort(temps.begin(), temps.end());
    ASSERT_EQ(temps.size(), 2u);
    EXPECT_TRUE(temps[0].ends_with(".data.whole"));
    EXPECT_EQ(temps[1], temps[0].substr(0, temps[0].size() - 11) + ".rec");
    EXPECT_EQ(qtest::read_bytes(temps[0]), result);
}

// The transform reads the file from its first byte, wherever the
// descriptor stood, and the file is overwritten only when exactly the
// length found at the start was read: else the result is not the whole
// transform of the file.
TEST_F(InPlace, OnlyAFileReadWholeFromItsFirstByteIsOverwritten) {
    File f;
    ASSERT_TRUE(f.open(path("data").c_str()).ok());
    ASSERT_EQ(lseek(f.input_fd(), 100, SEEK_SET), 100);
    ASSERT_TRUE(f.create_temp().ok());
    EXPECT_EQ(lseek(f.input_fd(), 0, SEEK_CUR), 0);
    ASSERT_EQ(lseek(f.input_fd(), 1000, SEEK_SET), 1000); // a transform that stopped early
    const Status s = replace(f);
    EXPECT_EQ(s.outcome, Outcome::Output);
    EXPECT_NE(std::string(s.reason != nullptr ? s.reason : "").find("not read whole"),
              std::string::npos);
    EXPECT_EQ(qtest::read_bytes(path("data")), original);
    ASSERT_NE(s.kept, nullptr); // what was read, kept for the user
    EXPECT_EQ(unlink(s.kept), 0);
}

} // namespace

TEST(TempNames, TheProgramsOwnNamesAreKnownAndNoOthers) {
    using in_place::TempName;
    const struct {
        const char* name;
        TempName kind;
    } cases[] = {
        {"TMP4878", TempName::Partial},
        {"TMPa1B2c3", TempName::Partial},
        {"TMP4878.index.html.whole", TempName::Whole},
        {"TMPa1B2c3.x.whole", TempName::Whole},
        {"TMP4878.rec", TempName::Record},
        {"TMPa1B2c3.rec", TempName::Record},
        {"TMP", TempName::None},
        {"TMPLATE", TempName::None},
        {"TMP12ab", TempName::None},
        {"TMP4878.whole", TempName::None},
        {"TMP4878.txt", TempName::None},
        {"tmp4878", TempName::None},
        {"TMP4878.", TempName::None},
        {"xTMP4878", TempName::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(in_place::temp_name_kind(c.name), c.kind) << c.name;
}
