// --in-place through the real executable, with the guarantees of the
// full-screen program: the file keeps its inode, owner and mode; a second
// run is locked out; a file replaced or changed meanwhile is not
// overwritten; a file its user may not write is refused; a signal before
// the copy back leaves the file as it was and one during it lets the run
// finish first. In every case the data exists whole somewhere.
//
// The moments are reached exactly. Before the transform, the run waits for
// its pass phrase on a descriptor that the test holds (the file is opened
// and locked by then); within the transform and the copy back it runs
// under strace, which stops it right after the third read of the file or
// at the cut of the file to the result's length.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/runner.h"
#include "support/unprivileged.h"

namespace {

using clitest::Result;

constexpr char kPhrase[] = "Secret1";
constexpr std::size_t kPlainSize = 1024 * 1024 + 3; // several chunks, a partial final block
constexpr char kNewContent[] = "saved by another program";

// The des(1) vectors' plain text, over and over.
std::string plain_text() {
    const std::string piece = clitest::plain_vector(20000);
    std::string s;
    while (s.size() < kPlainSize)
        s += piece;
    s.resize(kPlainSize);
    return s;
}

// Whether bytes are the whole encryption of plain under the test's key.
bool whole_result(const std::string& cipher, const std::string& plain) {
    return cipher.size() == (plain.size() / 8 + 1) * 8 &&
           clitest::openssl_decrypt(false, clitest::short_key_hex(kPhrase), cipher) == plain;
}

bool strace_works() {
    return clitest::run({.argv = {"strace", "-o", "/dev/null", "true"}}).status == 0;
}

enum class Moment {
    Phrase,    // opened and locked, waiting for the pass phrase
    Transform, // after the third read of the file
    CopyBack,  // the file written over, about to be cut to the result's length
};

enum class Event { Sigint, Sigterm, SecondRun, Replace, Append };

enum class Disk {
    Original, // the file as it was, no temporary file
    Result,   // the whole result in the file (same inode), no temporary file
    Replaced, // the new file untouched; the whole result in TMP<n>.whole, named
    Appended, // the file as changed; what was read transformed in TMP<n>, named
};

struct Case {
    Moment moment;
    Event event;
    int status;
    const char* message; // on standard error, or nullptr
    Disk disk;
};

void PrintTo(const Case& c, std::ostream* os) {
    constexpr const char* kMoments[] = {"Phrase", "Transform", "CopyBack"};
    constexpr const char* kEvents[] = {"Sigint", "Sigterm", "SecondRun", "Replace", "Append"};
    *os << kMoments[static_cast<int>(c.moment)] << "_" << kEvents[static_cast<int>(c.event)];
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::ostringstream os;
    PrintTo(info.param, &os);
    return os.str();
}

// clang-format off
constexpr Case kCases[] = {
    {Moment::Phrase,    Event::Sigint,    130, nullptr, Disk::Original},
    {Moment::Phrase,    Event::Sigterm,   143, nullptr, Disk::Original},
    {Moment::Phrase,    Event::SecondRun, 0,   nullptr, Disk::Result},
    {Moment::Phrase,    Event::Replace,   3,   "was replaced by another save meanwhile", Disk::Replaced},
    {Moment::Phrase,    Event::Append,    3,   "changed while it was read", Disk::Appended},
    {Moment::Transform, Event::Sigint,    130, nullptr, Disk::Original},
    {Moment::Transform, Event::Sigterm,   143, nullptr, Disk::Original},
    {Moment::Transform, Event::Replace,   3,   "was replaced by another save meanwhile", Disk::Replaced},
    {Moment::CopyBack,  Event::Sigint,    130, nullptr, Disk::Result},
    {Moment::CopyBack,  Event::Sigterm,   143, nullptr, Disk::Result},
    {Moment::CopyBack,  Event::SecondRun, 0,   nullptr, Disk::Result},
};
// clang-format on

class InPlaceFault : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        file = dir.path("letter.doc");
        tmp = dir.path("tmp");
        ASSERT_EQ(mkdir(tmp.c_str(), 0777), 0);
        ASSERT_EQ(chmod(tmp.c_str(), 0777), 0); // past the umask: for nobody too
        plain = plain_text();
        clitest::write_file(file, plain);
        ASSERT_EQ(stat(file.c_str(), &before), 0);
    }

    std::vector<std::string> temp_files() const { return clitest::names_starting(tmp, "TMP"); }

    // The whole file (or the temporary file) is compared without printing it.
    ::testing::AssertionResult holds(const std::string& path, const std::string& content) {
        const std::string found = clitest::read_file(path);
        if (found == content) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << path << " holds " << found.size()
                                             << " bytes, not the " << content.size() << " expected";
    }

    clitest::TempDir dir;
    std::string file, tmp, plain;
    struct stat before {};
};

TEST_P(InPlaceFault, DataStaysWhole) {
    const Case& c = GetParam();
    if (c.moment != Moment::Phrase && !strace_works())
        GTEST_SKIP() << "strace cannot trace here (it stops the run at the moment)";
    const std::string log = dir.path("strace.log");
    clitest::Command cmd{.env = {"TMP=" + tmp}};
    switch (c.moment) {
    case Moment::Phrase:
        cmd.argv = {clitest::exe(), "-e", "--pass-fd", "3", "-i", file};
        cmd.held_fds = {3};
        break;
    case Moment::Transform:
    case Moment::CopyBack: {
        // After the copy, at its flush.
        const std::string call = c.moment == Moment::Transform ? "read" : "fsync";
        const std::string when = c.moment == Moment::Transform ? "3" : "1";
        cmd.argv = {"strace",
                    "-o",
                    log,
                    "-P",
                    file,
                    "-e",
                    "trace=" + call,
                    "-e",
                    "inject=" + call + ":signal=STOP:when=" + when,
                    clitest::exe(),
                    "-e",
                    "-k",
                    kPhrase,
                    "-i",
                    file};
        // LeakSanitizer cannot work in a traced process.
        const char* asan = std::getenv("ASAN_OPTIONS");
        cmd.env.push_back("ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0");
        break;
    }
    }
    clitest::Child run(cmd);
    pid_t pid = -1;
    ASSERT_TRUE(run.until([&] { return (pid = clitest::lock_holder(file)) > 0; }))
        << "the file was never locked";
    if (c.moment != Moment::Phrase) {
        ASSERT_TRUE(run.until([&] {
            return clitest::read_file(log).find("--- stopped by SIGSTOP ---") != std::string::npos;
        })) << "the run did not stop at the moment";
        // The moment is the one meant (in the copy back, the whole result's
        // record beside it).
        std::vector<std::string> temps = temp_files();
        std::sort(temps.begin(), temps.end()); // TMP<n>.letter.doc.whole, TMP<n>.rec
        ASSERT_EQ(temps.size(), c.moment == Moment::Transform ? 1u : 2u);
        if (c.moment == Moment::Transform) {
            ASSERT_TRUE(holds(file, plain));
            ASSERT_FALSE(temps[0].ends_with(".whole"));
        } else {
            ASSERT_TRUE(temps[0].ends_with(".whole"));
            ASSERT_TRUE(whole_result(clitest::read_file(tmp + "/" + temps[0]), plain));
        }
    }

    switch (c.event) {
    case Event::Sigint:
    case Event::Sigterm:
        ASSERT_EQ(kill(pid, c.event == Event::Sigint ? SIGINT : SIGTERM), 0);
        break;
    case Event::SecondRun: {
        const Result second = clitest::run(
            {.argv = {clitest::exe(), "-e", "-k", kPhrase, "-i", file}, .env = {"TMP=" + tmp}});
        EXPECT_EQ(second.status, 2) << second.err;
        EXPECT_NE(second.err.find("is being processed by another run"), std::string::npos)
            << second.err;
        break;
    }
    case Event::Replace:
        clitest::write_file(file + ".new", kNewContent);
        ASSERT_EQ(rename((file + ".new").c_str(), file.c_str()), 0);
        break;
    case Event::Append:
        std::ofstream(file, std::ios::binary | std::ios::app) << kNewContent;
        break;
    }
    const bool signalled = c.event == Event::Sigint || c.event == Event::Sigterm;
    if (c.moment != Moment::Phrase)
        ASSERT_EQ(kill(pid, SIGCONT), 0);
    else if (!signalled) // (a signalled run is gone: no one to read it)
        run.write_fd(3, std::string(kPhrase) + "\n");
    const Result r = run.finish();
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.message != nullptr) {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }

    const std::vector<std::string> temps = temp_files();
    struct stat after {};
    switch (c.disk) {
    case Disk::Original:
        EXPECT_TRUE(holds(file, plain));
        EXPECT_TRUE(temps.empty());
        break;
    case Disk::Result:
        EXPECT_TRUE(whole_result(clitest::read_file(file), plain));
        EXPECT_TRUE(temps.empty());
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_NE(r.err.find(file + ": encrypted"), std::string::npos) << r.err;
        break;
    case Disk::Replaced:
        EXPECT_TRUE(holds(file, kNewContent));
        ASSERT_EQ(temps.size(), 1u);
        EXPECT_TRUE(temps[0].ends_with(".whole"));
        EXPECT_TRUE(whole_result(clitest::read_file(tmp + "/" + temps[0]), plain));
        EXPECT_NE(r.err.find(tmp + "/" + temps[0]), std::string::npos) << r.err;
        break;
    case Disk::Appended:
        EXPECT_TRUE(holds(file, plain + kNewContent));
        ASSERT_EQ(temps.size(), 1u);
        EXPECT_NE(r.err.find(tmp + "/" + temps[0]), std::string::npos) << r.err;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(MomentByEvent, InPlaceFault, ::testing::ValuesIn(kCases), case_name);

// Files refused before anything is made: status, reason, file untouched.
struct Refusal {
    const char* name;
    const char* setup;  // sh script run in the directory before the run
    const char* target; // the file named to the run
    bool as_nobody;
    bool decrypt;
    int status;
    const char* message;
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

// clang-format off
constexpr Refusal kRefusals[] = {
    {"ReadOnlyAsUnprivileged", "chmod 0444 f", "f", true,  false, 2, "f: Permission denied"},
    {"WrongPassPhrase",        "",             "f", false, true,  4, "f: wrong pass phrase, wrong mode or not an encrypted file"},
    {"Directory",              "mkdir d",      "d", false, false, 2, "d: is a directory"},
    {"SymbolicLink",           "ln -s f l",    "l", false, false, 2, "l: is a symbolic link, which is not followed"},
    {"Missing",                "",             "m", false, false, 2, "m: No such file or directory"},
};
// clang-format on

class InPlaceRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(InPlaceRefusal, LeavesTheFile) {
    const Refusal& c = GetParam();
    clitest::TempDir dir;
    const std::string tmp = dir.path("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0777), 0);
    ASSERT_EQ(chmod(tmp.c_str(), 0777), 0); // past the umask: for nobody too
    const std::string plain = clitest::plain_vector(20000);
    clitest::write_file(dir.path("f"), plain);
    qtest::chown_to_nobody(dir.path("f"));
    ASSERT_EQ(clitest::run({.argv = {"sh", "-c", c.setup}, .cwd = dir.dir()}).status, 0);
    const Result r = clitest::run(
        {.argv = {clitest::exe(), c.decrypt ? "-d" : "-e", "-k", kPhrase, "-i", dir.path(c.target)},
         .env = {"TMP=" + tmp},
         .as_nobody = c.as_nobody});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(clitest::read_file(dir.path("f")) == plain);
    EXPECT_TRUE(clitest::names_starting(tmp, "TMP").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, InPlaceRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& i) {
                             return std::string(i.param.name);
                         });

// Several files: each replaced, its inode, owner, mode and links kept, one
// line each and a summary; back again with -d, one after another. At the
// first failure the run stops and the summary says how far it came; the
// files after it are untouched.
TEST(InPlaceFiles, EachReplacedStoppingAtTheFirstFailure) {
    clitest::TempDir dir;
    const std::string tmp = dir.path("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0777), 0);
    ASSERT_EQ(chmod(tmp.c_str(), 0777), 0); // past the umask: for nobody too
    const std::vector<std::string> files = {dir.path("a"), dir.path("b"), dir.path("c")};
    const std::string plain = clitest::plain_vector(8193);
    for (const std::string& f : files) {
        clitest::write_file(f, plain);
        ASSERT_EQ(chmod(f.c_str(), 0640), 0);
        qtest::chown_to_nobody(f);
    }
    ASSERT_EQ(link(files[0].c_str(), dir.path("a-link").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(stat(files[0].c_str(), &before), 0);

    Result r = clitest::run(
        {.argv = {clitest::exe(), "-e", "-k", kPhrase, "-i", files[0], files[1], files[2]},
         .env = {"TMP=" + tmp}});
    ASSERT_EQ(r.status, 0) << r.err;
    // (Several at once: the lines in the order the files end.)
    for (const std::string& f : files)
        EXPECT_NE(r.err.find("quillok: " + f + ": encrypted\n"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("quillok: 3 files encrypted, 0 skipped, 0 failed\n")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
    for (const std::string& f : files)
        EXPECT_TRUE(whole_result(clitest::read_file(f), plain)) << f;
    EXPECT_TRUE(whole_result(clitest::read_file(dir.path("a-link")), plain));
    struct stat after {};
    ASSERT_EQ(stat(files[0].c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode & 07777, 0640u);

    // Back, with b read-only for its unprivileged user: a is done, b is
    // refused, c is not begun.
    ASSERT_EQ(chmod(files[1].c_str(), 0440), 0);
    r = clitest::run({.argv = {clitest::exe(), "-d", "-k", kPhrase, "--jobs", "1", "-i", files[0],
                               files[1], files[2]},
                      .env = {"TMP=" + tmp},
                      .as_nobody = true});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(files[0] + ": decrypted"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(files[1] + ": Permission denied"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("quillok: 1 file decrypted, 0 skipped, 1 failed, 1 not begun\n"))
        << r.err;
    EXPECT_TRUE(clitest::read_file(files[0]) == plain);
    EXPECT_TRUE(whole_result(clitest::read_file(files[1]), plain));
    EXPECT_TRUE(whole_result(clitest::read_file(files[2]), plain));
    EXPECT_TRUE(clitest::names_starting(tmp, "TMP").empty());
}

// Another program truncates or appends to the file while a decryption
// reads it (-i, or the old key's half of --rekey): the final block is
// spoilt by that program, and the run says so rather than blame the pass
// phrase. The run is stopped at its second read of the file (the first is
// the final block's check; the transform reads on a thread of its own, so
// every thread is traced), changed there, and let go.
TEST(InPlaceDecrypt, AChangeWhileItIsReadIsToldAsSuchNotAsAWrongPassPhrase) {
    if (!strace_works()) GTEST_SKIP() << "strace cannot trace here (it stops the run)";
    const std::string plain = plain_text();
    const std::vector<std::string> in_place = {"-i"};
    const std::vector<std::string> rekey = {"--rekey", "--new-key", "Secret1-"};
    for (const std::vector<std::string>* how : {&in_place, &rekey})
        for (const bool append : {false, true}) {
            SCOPED_TRACE(how->front() + (append ? ", appended to" : ", truncated"));
            clitest::TempDir dir;
            const std::string file = dir.path("letter.doc"), log = dir.path("strace.log");
            clitest::write_file(
                file, clitest::openssl_encrypt(false, clitest::short_key_hex(kPhrase), plain));
            const char* asan = std::getenv("ASAN_OPTIONS");
            // -f: the transform's reads are a worker thread's, even with one
            // thread; the run is stopped at that worker's second read.
            std::vector<std::string> argv = {"strace",
                                             "-f",
                                             "-o",
                                             log,
                                             "-P",
                                             file,
                                             "-e",
                                             "trace=read,pread64",
                                             "-e",
                                             "inject=read,pread64:signal=STOP:when=2",
                                             clitest::exe(),
                                             "--threads",
                                             "1",
                                             "-d",
                                             "-k",
                                             kPhrase};
            argv.insert(argv.end(), how->begin(), how->end());
            argv.push_back(file);
            clitest::Child run(
                {.argv = argv,
                 .env = {"TMP=" + dir.dir(),
                         "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0"}});
            pid_t pid = -1;
            ASSERT_TRUE(run.until([&] {
                return clitest::read_file(log).find("--- stopped by SIGSTOP ---") !=
                           std::string::npos &&
                       (pid = clitest::lock_holder(file)) > 0;
            }));
            if (append)
                ASSERT_EQ(std::system(("printf tail >> " + file).c_str()), 0);
            else
                ASSERT_EQ(truncate(file.c_str(), 300003), 0);
            const std::string changed = clitest::read_file(file);
            ASSERT_EQ(kill(pid, SIGCONT), 0);
            const Result r = run.finish();
            EXPECT_EQ(r.status, 3) << r.err;
            EXPECT_EQ(r.err,
                      "quillok: " + file + ": changed while it was read, so it was not replaced\n");
            EXPECT_TRUE(clitest::read_file(file) == changed);
            EXPECT_TRUE(clitest::names_starting(dir.dir(), "TMP").empty());
        }
}

} // namespace

// A TMP that is set but not used is said, so that the user looks for what
// a run leaves where it is; where no directory serves, nothing is done and
// the failure is one of the output (3).
TEST(InPlaceTemporaryDirectory, TmpPassedOverIsSaidAndNoDirectoryIsAnOutputError) {
    clitest::TempDir dir;
    const std::string file = dir.path("letter");
    const std::string plain = clitest::plain_vector(100);
    clitest::write_file(file, plain);
    qtest::chown_to_nobody(file);
    Result r = clitest::run({.argv = {clitest::exe(), "-e", "-k", kPhrase, "-i", file},
                             .env = {"TMP=" + dir.path("none")}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "quillok: TMP=" + dir.path("none") +
                         " is not used: No such file or directory\nquillok: " + file +
                         ": encrypted\n");
    EXPECT_TRUE(whole_result(clitest::read_file(file), plain));

    // The file's directory and TMP read-only for the user who runs it, the
    // current directory writable but not readable.
    const std::string locked = dir.path("locked"), hidden = dir.path("hidden");
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    ASSERT_EQ(mkdir(hidden.c_str(), 0333), 0);
    ASSERT_EQ(chmod(hidden.c_str(), 0333), 0);
    ASSERT_EQ(chmod(dir.dir().c_str(), 0555), 0);
    r = clitest::run({.argv = {clitest::exe(), "-d", "-k", kPhrase, "-i", file},
                      .env = {"TMP=" + locked, "TMPDIR="},
                      .cwd = hidden,
                      .as_nobody = true});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(file + ": has no directory for its temporary file"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("TMP=" + locked + " is not used: Permission denied"), std::string::npos)
        << r.err;
    EXPECT_TRUE(whole_result(clitest::read_file(file), plain)) << "untouched";
    EXPECT_TRUE(clitest::names_starting(hidden, "TMP").empty());
    ASSERT_EQ(chmod(dir.dir().c_str(), 0777), 0);
}
