// -i over sets of files and -r through the real executable: a tree of
// files with a link, a FIFO and a file that cannot be written goes there
// and back byte for byte, the names passed over and the failure each said
// and counted; without --keep-going no file starts after a failure, with
// it every other file is done; the exit status is the largest of the
// failures'; one job and many give the same bytes; -q keeps to failures
// and the summary; -t checks a tree and writes nothing.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "cli/set_fixture.h"

namespace {

using clitest::Result;
using settest::count_of;
using settest::kPhrase;
using settest::Scene;
using settest::summary_of;

// The tree: 200 files in nested directories, of lengths around the block
// and the chunk sizes, beside a symbolic link, a FIFO and a file that its
// user may not write.
void make_tree(Scene& s) {
    const char* const dirs[] = {"", "a/", "a/b/", "a/b/c/", "d/", "d/e/", "d/e/f g/"};
    for (unsigned i = 0; i < 200; ++i) {
        const std::size_t length = i < 20 ? i : (i * 2713u) % 40000;
        s.add(std::string(dirs[i % 7]) + "file" + std::to_string(i), settest::content(length, i));
    }
    ASSERT_EQ(symlink("../file0", (s.root + "/a/link").c_str()), 0);
    ASSERT_EQ(mkfifo((s.root + "/d/fifo").c_str(), 0666), 0);
    clitest::write_file(s.root + "/a/b/locked", "not to be written");
    s.give_to_nobody();
    ASSERT_EQ(chmod((s.root + "/a/b/locked").c_str(), 0444), 0);
}

TEST(InPlaceSet, ATreeThereAndBackWithItsRefusalsSaidAndCounted) {
    Scene s;
    make_tree(s);
    for (const char* op : {"-e", "-d"}) {
        SCOPED_TRACE(op);
        // As nobody: root may write any file.
        const Result r = s.quillok({op, "-k", kPhrase, "-r", "-i", "--keep-going", s.root}, true);
        EXPECT_EQ(r.status, 2) << r.err;
        const std::string verb = op[1] == 'e' ? "encrypted" : "decrypted";
        EXPECT_NE(r.err.find("quillok: " + s.root + "/a/link: skipped: a symbolic link\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("quillok: " + s.root + "/d/fifo: skipped: a FIFO\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("quillok: " + s.root + "/a/b/locked: Permission denied\n"),
                  std::string::npos)
            << r.err;
        for (const auto& [path, plain] : s.files)
            EXPECT_EQ(count_of(r.err, "quillok: " + path + ": " + verb + "\n"), 1u) << path;
        EXPECT_TRUE(r.err.ends_with("quillok: 200 files " + verb + ", 2 skipped, 1 failed\n"))
            << r.err;
        EXPECT_TRUE(s.temp_files().empty());
    }
    // Back byte for byte; the refused names as they were.
    for (const auto& [path, plain] : s.files)
        EXPECT_TRUE(clitest::read_file(path) == plain) << path;
    EXPECT_EQ(clitest::read_file(s.root + "/a/b/locked"), "not to be written");
    char target[64] = "";
    ASSERT_GT(readlink((s.root + "/a/link").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../file0");
    struct stat st {};
    ASSERT_EQ(lstat((s.root + "/d/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(InPlaceSet, TheEncryptionIsDes1sWhateverTheJobs) {
    // Two copies of a set, one file after another and all jobs at once:
    // the same bytes but for the random filler of each last block, and
    // the same plain text back, which openssl reads too.
    Scene one, many;
    for (unsigned i = 0; i < 40; ++i)
        for (Scene* s : {&one, &many})
            s->add("d" + std::to_string(i % 3) + "/f" + std::to_string(i),
                   settest::content(i * 1531u + 5, i));
    Result r = one.quillok({"-e", "-k", kPhrase, "-ri", "--jobs", "1", one.root});
    ASSERT_EQ(r.status, 0) << r.err;
    r = many.quillok({"-e", "-k", kPhrase, "-ri", "--threads", "3", many.root});
    ASSERT_EQ(r.status, 0) << r.err;
    auto a = one.files.begin();
    for (auto b = many.files.begin(); b != many.files.end(); ++a, ++b) {
        const std::string x = clitest::read_file(a->first), y = clitest::read_file(b->first);
        ASSERT_EQ(x.size(), y.size()) << b->first;
        EXPECT_TRUE(x.substr(0, x.size() - 8) == y.substr(0, y.size() - 8)) << b->first;
        EXPECT_TRUE(settest::whole_encryption(y, b->second)) << b->first;
    }
    r = one.quillok({"-d", "-k", kPhrase, "-ri", "--jobs=1", one.root});
    ASSERT_EQ(r.status, 0) << r.err;
    r = many.quillok({"-d", "-k", kPhrase, "-ri", many.root});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [path, plain] : many.files)
        EXPECT_TRUE(clitest::read_file(path) == plain) << path;
    for (const auto& [path, plain] : one.files)
        EXPECT_TRUE(clitest::read_file(path) == plain) << path;
}

// Twelve files f00 to f11, given as operands; `unwritable` (a name, or "")
// made read-only for its unprivileged user.
struct Flat {
    Scene s;
    std::vector<std::string> names;
    explicit Flat(const std::string& unwritable) {
        for (unsigned i = 0; i < 12; ++i) {
            const std::string name = (i < 10 ? "f0" : "f") + std::to_string(i);
            s.add(name, settest::content(20000 + i, i));
            names.push_back(s.root + "/" + name);
        }
        s.give_to_nobody();
        if (!unwritable.empty()) chmod((s.root + "/" + unwritable).c_str(), 0444);
    }
    std::vector<std::string> args(std::vector<std::string> options) const {
        options.insert(options.end(), names.begin(), names.end());
        return options;
    }
    // Each file is its plain text or its whole encryption; how many are
    // encrypted.
    long encrypted() const {
        long n = 0;
        for (const auto& [path, plain] : s.files) {
            const std::string now = clitest::read_file(path);
            if (now == plain) continue;
            EXPECT_TRUE(settest::whole_encryption(now, plain)) << path;
            ++n;
        }
        return n;
    }
};

TEST(InPlaceSet, WithoutKeepGoingNoFileStartsAfterAFailure) {
    {
        // One after another: f00 and f01 done, f02 refused, the rest not begun.
        const Flat f("f02");
        const Result r = f.s.quillok(f.args({"-e", "-k", kPhrase, "--jobs", "1", "-i"}), true);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(f.names[2] + ": Permission denied"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(f.names[3] + ":"), std::string::npos) << r.err;
        EXPECT_TRUE(
            r.err.ends_with("quillok: 2 files encrypted, 0 skipped, 1 failed, 9 not begun\n"))
            << r.err;
        EXPECT_EQ(f.encrypted(), 2);
        EXPECT_TRUE(clitest::read_file(f.names[0]) != f.s.files.at(f.names[0]));
        EXPECT_TRUE(f.s.temp_files().empty());
    }
    {
        // All jobs at once: those running when f02 failed finish whole,
        // the summary counts each file once, and some were not begun.
        const Flat f("f02");
        const Result r = f.s.quillok(f.args({"-e", "-k", kPhrase, "-i"}), true);
        EXPECT_EQ(r.status, 2) << r.err;
        const settest::Summary sum = summary_of(r.err);
        EXPECT_EQ(sum.failed, 1) << r.err;
        EXPECT_EQ(sum.done + sum.failed + sum.not_begun, 12) << r.err;
        EXPECT_EQ(f.encrypted(), sum.done);
        EXPECT_EQ(static_cast<long>(count_of(r.err, ": encrypted\n")), sum.done);
        EXPECT_TRUE(f.s.temp_files().empty());
    }
    {
        // The first file fails: nothing starts, and no pass phrase is
        // asked for (its descriptor is never written).
        const Flat f("f00");
        clitest::Command c = f.s.command(f.args({"-e", "--pass-fd", "3", "-i"}), true);
        c.held_fds = {3};
        const Result r = clitest::Child(c).finish();
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(
            r.err.ends_with("quillok: 0 files encrypted, 0 skipped, 1 failed, 11 not begun\n"))
            << r.err;
        EXPECT_EQ(f.encrypted(), 0);
    }
}

TEST(InPlaceSet, KeepGoingDoesEveryOtherFile) {
    const Flat f("f02");
    const Result r = f.s.quillok(f.args({"-e", "-k", kPhrase, "--keep-going", "-i"}), true);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(r.err.ends_with("quillok: 11 files encrypted, 0 skipped, 1 failed\n")) << r.err;
    EXPECT_EQ(f.encrypted(), 11);
    EXPECT_TRUE(clitest::read_file(f.names[2]) == f.s.files.at(f.names[2]));
}

// The exit status is the largest of the failures', in the order of no
// file: a missing file (2) and one that is not encrypted (4) among
// encrypted ones, a directory that cannot be read (2, a failed file).
TEST(InPlaceSet, TheLargestStatusOfTheFailuresIsTheExitStatus) {
    Flat f("");
    Result r = f.s.quillok(f.args({"-e", "-k", kPhrase, "-i", "-q"}));
    ASSERT_EQ(r.status, 0) << r.err;
    clitest::write_file(f.names[5], "never encrypted");
    std::vector<std::string> args = f.args({"-d", "-k", kPhrase, "--keep-going", "-i"});
    args.push_back(f.s.root + "/missing");
    r = f.s.quillok(args);
    EXPECT_EQ(r.status, 4) << r.err;
    // Its length alone tells it from an encrypted file.
    EXPECT_NE(r.err.find(f.names[5] + ": is 15 bytes long, not a whole number of 8-byte blocks: "
                                      "not a whole encrypted file"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("missing: No such file or directory"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("quillok: 11 files decrypted, 0 skipped, 2 failed\n")) << r.err;
    EXPECT_EQ(clitest::read_file(f.names[5]), "never encrypted");

    // A directory that its user may not read: without --keep-going no
    // file starts; with it, the others are done.
    Scene s;
    s.add("open/a", "a");
    s.add("open/b", "b");
    s.add("shut/c", "c");
    s.give_to_nobody();
    ASSERT_EQ(chmod((s.root + "/shut").c_str(), 0), 0);
    r = s.quillok({"-e", "-k", kPhrase, "-ri", s.root}, true);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(s.root + "/shut: Permission denied"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("quillok: 0 files encrypted, 0 skipped, 1 failed, 2 not begun\n"))
        << r.err;
    EXPECT_EQ(clitest::read_file(s.root + "/open/a"), "a");
    r = s.quillok({"-e", "-k", kPhrase, "-ri", "--keep-going", s.root}, true);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(r.err.ends_with("quillok: 2 files encrypted, 0 skipped, 1 failed\n")) << r.err;
    EXPECT_TRUE(settest::whole_encryption(clitest::read_file(s.root + "/open/b"), "b"));
    ASSERT_EQ(chmod((s.root + "/shut").c_str(), 0700), 0);
}

// A write of a file's temporary file that fails (beyond the file size
// limit) names that temporary file, leaves the file as it was and nothing
// in TMP, and the other files are done.
TEST(InPlaceSet, AFailedWriteOfATemporaryFileNamesIt) {
    Scene s;
    s.add("small", settest::content(4 << 10, 1));
    s.add("large", settest::content(200 << 10, 2));
    clitest::Command c = s.command(
        {"-e", "-k", kPhrase, "--keep-going", "-i", s.root + "/large", s.root + "/small"});
    c.argv.insert(c.argv.begin(), {"/bin/sh", "-c", "ulimit -f 64; exec \"$0\" \"$@\""});
    const Result r = clitest::run(c);
    EXPECT_EQ(r.status, 3) << r.err;
    // The file that stays as it was, then the temporary file and why.
    EXPECT_NE(r.err.find("quillok: " + s.root + "/large: was not changed: its temporary file " +
                         s.tmp + "/TMP"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" could not be written: File too large\n"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("quillok: 1 file encrypted, 0 skipped, 1 failed\n")) << r.err;
    EXPECT_EQ(clitest::read_file(s.root + "/large"), s.files[s.root + "/large"]);
    EXPECT_TRUE(settest::whole_encryption(clitest::read_file(s.root + "/small"),
                                          s.files[s.root + "/small"]));
    EXPECT_TRUE(s.temp_files().empty());
}

// A second name of a file is skipped as the same file, and says no more:
// files run side by side, so the first name may still be under way when
// the second is skipped, or may fail (here: not encrypted).
TEST(InPlaceSet, ASecondNameIsSkippedWithoutSayingTheFirstWasDone) {
    Scene s;
    s.add("p", "never encrypted");
    const std::string p = s.root + "/p";
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        const Result r = s.quillok(
            {"-d", "-k", kPhrase, "--keep-going", "--jobs", jobs, "-i", p, s.root + "/./p"});
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_NE(r.err.find("quillok: " + p + ": is 15 bytes long"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("quillok: " + s.root + "/./p: skipped: the same file as " + p + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(r.err.ends_with("quillok: 0 files decrypted, 1 skipped, 1 failed\n")) << r.err;
        EXPECT_EQ(clitest::read_file(p), "never encrypted");
    }
}

constexpr char kThreeBytes[] =
    "is 3 bytes long, not a whole number of 8-byte blocks: not a whole encrypted file";

TEST(InPlaceSet, QuietSaysTheFailuresAndTheSummaryOnly) {
    Scene s;
    s.add("a", "one");
    s.add("b/c", "two");
    ASSERT_EQ(symlink("a", (s.root + "/l").c_str()), 0);
    Result r = s.quillok({"-e", "-k", kPhrase, "-q", "-ri", s.root});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "quillok: 2 files encrypted, 1 skipped, 0 failed\n");
    r = s.quillok({"-d", "-k", kPhrase, "--quiet", "--keep-going", "-i", s.root + "/a",
                   s.root + "/b/c", s.root + "/none"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "quillok: " + s.root + "/none: No such file or directory\n" +
                         "quillok: 2 files decrypted, 0 skipped, 1 failed\n");
    EXPECT_EQ(clitest::read_file(s.root + "/b/c"), "two");
    r = s.quillok({"-d", "-k", kPhrase, "-q", "-t", s.root + "/a", s.root + "/b/c"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(r.err, "quillok: " + s.root + "/a: " + kThreeBytes + "\n" + "quillok: " + s.root +
                         "/b/c: " + kThreeBytes + "\n" +
                         "quillok: the pass phrase fits 0 files, 0 skipped, 2 failed\n");
}

TEST(CheckSet, ATreeByTheRightAndAWrongPassPhraseWritingNothing) {
    Scene s;
    for (unsigned i = 0; i < 30; ++i)
        s.add("d" + std::to_string(i % 4) + "/sub/f" + std::to_string(i),
              settest::content(i * 700u, i));
    ASSERT_EQ(s.quillok({"-e", "-k", kPhrase, "-ri", "-q", s.root}).status, 0);
    ASSERT_EQ(symlink("sub", (s.root + "/d0/link").c_str()), 0);
    ASSERT_EQ(mkfifo((s.root + "/d1/fifo").c_str(), 0600), 0);
    std::map<std::string, std::string> before;
    for (const auto& [path, plain] : s.files)
        before[path] = clitest::read_file(path);

    Result r = s.quillok({"-d", "-t", "-k", kPhrase, "-r", s.root});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& [path, plain] : s.files)
        EXPECT_EQ(count_of(r.err, path + ": the pass phrase fits\n"), 1u) << path;
    EXPECT_NE(r.err.find(s.root + "/d0/link: skipped: a symbolic link\n"), std::string::npos);
    EXPECT_NE(r.err.find(s.root + "/d1/fifo: skipped: a FIFO\n"), std::string::npos);
    EXPECT_TRUE(r.err.ends_with("quillok: the pass phrase fits 30 files, 2 skipped, 0 failed\n"))
        << r.err;

    // A wrong one fits about one file in 32, by chance: most are refused.
    r = s.quillok({"-d", "-t", "-k", "Wrong1", "-r", s.root});
    EXPECT_EQ(r.status, 4) << r.err;
    static const std::regex last(
        R"(quillok: the pass phrase fits (\d+) files?, 2 skipped, (\d+) failed\n$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, last)) << r.err;
    EXPECT_EQ(std::stol(m[1]) + std::stol(m[2]), 30);
    EXPECT_GE(std::stol(m[2]), 20);

    for (const auto& [path, bytes] : before)
        EXPECT_TRUE(clitest::read_file(path) == bytes) << path;
    EXPECT_TRUE(s.temp_files().empty());
    EXPECT_TRUE(clitest::names_starting(s.root + "/d0", "TMP").empty());
}

// The names below a directory are checked as the walk found them: one
// that has become a symbolic link since is not followed, and one that has
// become a FIFO (its writer holding it open) is refused, not read without
// end. The FIFO named first holds the check back once the walk is over
// (its line for the file before it said) until the name is replaced and
// the program has read what the FIFO carries.
TEST(CheckSet, ANameReplacedAfterTheWalkIsNotFollowedNorRead) {
    for (const bool to_fifo : {false, true}) {
        SCOPED_TRACE(to_fifo ? "a FIFO" : "a link");
        Scene s;
        s.add("first", "one");
        s.add("d/a", "two");
        s.add("other", "three");
        ASSERT_EQ(s.quillok({"-e", "-k", kPhrase, "-q", "-i", s.root + "/first", s.root + "/d/a",
                             s.root + "/other"})
                      .status,
                  0);
        const std::string fifo = s.dir.path("fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC); // waits for no reader
        ASSERT_GE(writer, 0);
        int holder = -1; // the replacing FIFO's writer, open until the run is over

        clitest::Child run(
            s.command({"-d", "-t", "-k", kPhrase, "-r", s.root + "/first", fifo, s.root + "/d"}));
        const bool walked = run.until(
            [&] { return run.err().find("first: the pass phrase fits\n") != std::string::npos; });
        const std::string a = s.root + "/d/a";
        if (walked) {
            ASSERT_EQ(unlink(a.c_str()), 0);
            if (to_fifo) {
                ASSERT_EQ(mkfifo(a.c_str(), 0600), 0);
                holder = open(a.c_str(), O_RDWR | O_CLOEXEC);
                ASSERT_GE(holder, 0);
            } else {
                ASSERT_EQ(symlink("../other", a.c_str()), 0);
            }
        }
        // The writer closes only once the program has taken every byte from
        // the FIFO: the bytes stay in it while the test holds it open, but a
        // close before the program has opened it would leave it nothing to
        // read. Only the program's reads empty it (the test reads nothing).
        const std::string cipher = clitest::read_file(s.root + "/other");
        EXPECT_EQ(write(writer, cipher.data(), cipher.size()), static_cast<ssize_t>(cipher.size()));
        EXPECT_TRUE(walked && run.until([&] { return clitest::unread_bytes(writer) == 0; }))
            << "the FIFO's bytes not read: " << run.err();
        close(writer);
        const Result r = run.finish();
        if (holder >= 0) close(holder);
        ASSERT_TRUE(walked) << r.err;
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(fifo + ": the pass phrase fits\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("d/a: the pass phrase fits"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("quillok: " + a + ": "), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with("quillok: the pass phrase fits 2 files, 0 skipped, 1 failed\n"))
            << r.err;
    }
}

} // namespace
