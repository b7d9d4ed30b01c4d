// What the command line leaves when it fails or is stopped: a wrong pass
// phrase, a truncated file, a failed write or a termination signal leave
// no OUTPUT and an existing OUTPUT as it was, and no temporary file. And
// what it refuses before it starts: OUTPUT that is INPUT, encrypted data
// for a terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/runner.h"
#include "e2e/harness.h"
#include "support/unprivileged.h"

namespace {

using clitest::Result;

constexpr char kPhrase[] = "Secret1";
constexpr char kBad[] = "wrong pass phrase, wrong mode or not an encrypted file";
constexpr char kOld[] = "what OUTPUT held before";

// The des(1) file of 20000 bytes, CBC, short key: three chunks.
std::string cipher() {
    return clitest::read_file(clitest::vector_dir() + "/ct/cbc_short_secret1_20000.des");
}

enum class Fault { WrongPhrase, WrongMode, CutInBlock, FinalBlockCut, Empty, NotEncrypted };

struct BadCase {
    Fault fault;
    bool output_exists;
    bool pipe; // INPUT from a pipe, else a file
};

void PrintTo(const BadCase& c, std::ostream* os) {
    constexpr const char* kNames[] = {"WrongPhrase",   "WrongMode", "CutInBlock",
                                      "FinalBlockCut", "Empty",     "NotEncrypted"};
    *os << kNames[static_cast<int>(c.fault)] << (c.output_exists ? "_OutputExists" : "_NoOutput")
        << (c.pipe ? "_Pipe" : "_File");
}

std::string bad_name(const ::testing::TestParamInfo<BadCase>& info) {
    std::ostringstream os;
    PrintTo(info.param, &os);
    return os.str();
}

std::vector<BadCase> bad_cases() {
    std::vector<BadCase> cases;
    for (Fault f : {Fault::WrongPhrase, Fault::WrongMode, Fault::CutInBlock, Fault::FinalBlockCut,
                    Fault::Empty, Fault::NotEncrypted})
        for (bool exists : {false, true})
            for (bool pipe : {false, true})
                cases.push_back({f, exists, pipe});
    return cases;
}

class BadDecryption : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadDecryption, LeavesOutputAsItWas) {
    const BadCase& c = GetParam();
    clitest::TempDir dir;
    std::string input = cipher();
    std::vector<std::string> args = {clitest::exe(), "-d", "-k", kPhrase};
    switch (c.fault) {
    case Fault::WrongPhrase:
        args[3] = "Secret2";
        break;
    case Fault::WrongMode:
        args.push_back("-b");
        break;
    case Fault::CutInBlock:
        input.resize(input.size() - 3);
        break;
    case Fault::FinalBlockCut:
        input.resize(input.size() - 8);
        break;
    case Fault::Empty:
        input.clear();
        break;
    case Fault::NotEncrypted:
        input = clitest::plain_vector(8192);
        break;
    }
    const std::string out = dir.path("out");
    if (c.output_exists) clitest::write_file(out, kOld);
    clitest::Command cmd;
    if (c.pipe) {
        cmd.stdin_pipe = true;
        cmd.input = input;
        args.insert(args.end(), {"-", out});
    } else {
        clitest::write_file(dir.path("in"), input);
        args.insert(args.end(), {dir.path("in"), out});
    }
    cmd.argv = args;
    const Result r = clitest::run(cmd);
    EXPECT_EQ(r.status, 4) << r.err;
    // From a file, a length that is no whole number of blocks says so; a
    // pipe's is not known before its end, where the engine judges it.
    std::string reason = kBad;
    if (!c.pipe && c.fault == Fault::Empty) reason = "is empty, and an encrypted file never is";
    if (!c.pipe && c.fault == Fault::CutInBlock)
        reason = "is " + std::to_string(input.size()) + " bytes long, not a whole number";
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    if (c.output_exists)
        EXPECT_EQ(clitest::read_file(out), kOld);
    else
        EXPECT_FALSE(clitest::exists(out));
    EXPECT_TRUE(clitest::names_starting(dir.dir(), ".quillok-").empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, BadDecryption, ::testing::ValuesIn(bad_cases()), bad_name);

// Standard output cannot be taken back: from a file the final block is
// judged before anything is written; from a pipe only at the end, and
// then the message says that what came out is not the plain text, where
// something came out: the chunk that holds a bad final block is never
// written, so an input of one chunk writes nothing.
TEST(BadDecryptionToStandardOutput, NothingWrittenFromAFile) {
    clitest::TempDir dir;
    clitest::write_file(dir.path("in"), cipher());
    Result r = clitest::quillok({"-d", "-k", "Secret2", dir.path("in")});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(kBad), std::string::npos) << r.err;

    r = clitest::run(
        {.argv = {clitest::exe(), "-d", "-k", "Secret2"}, .stdin_pipe = true, .input = cipher()});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("quillok: standard input: ") + kBad + "\n");

    // Four chunks of 256 KiB and a cut block: all but the last chunk are
    // out before the end shows that it is no whole encrypted stream.
    const std::string large(4 * 262144 + 3, 'p');
    r = clitest::run(
        {.argv = {clitest::exe(), "-d", "-k", "Secret2"}, .stdin_pipe = true, .input = large});
    EXPECT_EQ(r.status, 4);
    EXPECT_FALSE(r.out.empty());
    EXPECT_NE(r.err.find("not the plain text"), std::string::npos) << r.err;
}

// OUTPUT naming INPUT's file, by any name, is refused with a pointer to
// --in-place; the file stays as it was.
TEST(SameFile, IsRefusedPointingAtInPlace) {
    clitest::TempDir dir;
    const std::string file = dir.path("f");
    const std::string plain = clitest::plain_vector(20000);
    clitest::write_file(file, plain);
    ASSERT_EQ(symlink(file.c_str(), dir.path("sym").c_str()), 0);
    ASSERT_EQ(link(file.c_str(), dir.path("hard").c_str()), 0);
    for (const std::string& other : {file, dir.path("sym"), dir.path("hard"), dir.dir() + "/./f"}) {
        const Result r = clitest::quillok({"-e", "-k", kPhrase, file, other});
        EXPECT_EQ(r.status, 1) << other;
        EXPECT_NE(r.err.find("--in-place"), std::string::npos) << r.err;
    }
    // Standard output appending to the input.
    const Result r = clitest::run({.argv = {clitest::exe(), "-e", "-k", kPhrase, file},
                                   .stdout_path = file,
                                   .stdout_append = true});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--in-place"), std::string::npos) << r.err;
    EXPECT_TRUE(clitest::read_file(file) == plain);
    EXPECT_TRUE(clitest::names_starting(dir.dir(), ".quillok-").empty());
}

// Encrypted data never goes to a terminal; decrypted text does.
TEST(Terminal, TakesNoEncryptedData) {
    clitest::TempDir dir;
    clitest::write_file(dir.path("plain"), "hello, terminal\n");
    {
        e2e::PtyTerm t({clitest::exe(), "-e", "-k", kPhrase, dir.path("plain")});
        EXPECT_EQ(t.wait_exit(), 1);
        EXPECT_TRUE(t.has_text("not written to a terminal")) << t.dump();
    }
    {
        e2e::PtyTerm t({clitest::exe(), "-e", "-k", kPhrase, dir.path("plain"), "/dev/tty"});
        EXPECT_EQ(t.wait_exit(), 1);
        EXPECT_TRUE(t.has_text("not written to a terminal")) << t.dump();
    }
    ASSERT_EQ(clitest::quillok({"-e", "-k", kPhrase, dir.path("plain"), dir.path("enc")}).status,
              0);
    e2e::PtyTerm t({clitest::exe(), "-d", "-k", kPhrase, dir.path("enc")});
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_TRUE(t.has_text("hello, terminal")) << t.dump();
}

// Failures of OUTPUT: its directory missing, OUTPUT a directory, a
// directory or a file that its user may not write, a write that fails
// (the file size limit). The status is 3, the path and the system's
// reason are on standard error, nothing is left behind.
struct OutputCase {
    const char* name;
    const char* output; // within the test's directory
    const char* reason;
    bool as_nobody;
    const char* shell; // run through sh -c with this before it, or nullptr
};

constexpr OutputCase kOutputCases[] = {
    {"MissingDirectory", "none/out", "No such file or directory", false, nullptr},
    {"IsADirectory", "sub", "is a directory", false, nullptr},
    {"UnwritableDirectory", "locked/out", "Permission denied", true, nullptr},
    {"ReadOnlyOutput", "ro", "Permission denied", true, nullptr},
    {"WriteFails", "out", "File too large", false, "ulimit -f 8;"},
};

void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

class OutputFailure : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputFailure, Status3AndNothingChanged) {
    const OutputCase& c = GetParam();
    clitest::TempDir dir;
    clitest::write_file(dir.path("in"), clitest::plain_vector(20000));
    mkdir(dir.path("sub").c_str(), 0777);
    mkdir(dir.path("locked").c_str(), 0555);
    clitest::write_file(dir.path("ro"), kOld);
    chmod(dir.path("ro").c_str(), 0444);
    qtest::chown_to_nobody(dir.path("ro"));
    const std::string out = dir.path(c.output);
    const bool existed = clitest::exists(out);
    const std::string before = clitest::read_file(out);

    std::vector<std::string> argv = {clitest::exe(), "-e", "-k", kPhrase, dir.path("in"), out};
    if (c.shell != nullptr) {
        std::string script = std::string(c.shell) + " exec \"$@\"";
        argv.insert(argv.begin(), {"sh", "-c", script, "sh"});
    }
    const Result r = clitest::run({.argv = argv, .as_nobody = c.as_nobody});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("quillok: ", 0), 0u) << r.err;
    EXPECT_EQ(clitest::exists(out), existed);
    if (existed) {
        EXPECT_EQ(clitest::read_file(out), before);
    }
    for (const char* d : {"", "/sub", "/locked"})
        EXPECT_TRUE(clitest::names_starting(dir.dir() + d, ".quillok-").empty()) << d;
}

std::string output_name(const ::testing::TestParamInfo<OutputCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputFailure, ::testing::ValuesIn(kOutputCases), output_name);

// A termination signal during the transform removes the temporary file
// and ends the run by that signal; OUTPUT is as it was.
struct SignalCase {
    int sig;
    bool output_exists;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << sigabbrev_np(c.sig) << (c.output_exists ? ", OUTPUT exists" : ", no OUTPUT");
}

class Interrupted : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Interrupted, RemovesTheTemporaryFile) {
    const SignalCase& c = GetParam();
    clitest::TempDir dir;
    const std::string out = dir.path("out");
    if (c.output_exists) clitest::write_file(out, kOld);
    // The input comes through a pipe that the test holds open: the run
    // waits in the middle of the transform. A new OUTPUT's temporary file
    // is in its directory, an existing one's that of the in-place steps.
    const char* prefix = c.output_exists ? "TMP" : ".quillok-";
    clitest::Child child({.argv = {clitest::exe(), "-e", "-k", kPhrase, "-", out},
                          .stdin_pipe = true,
                          .input = clitest::plain_vector(20000),
                          .env = {"TMP=" + dir.dir()}});
    ASSERT_TRUE(child.until([&] { return clitest::names_starting(dir.dir(), prefix).size() == 1; }))
        << "no temporary file appeared";
    // Its mode: its owner's alone.
    struct stat st {};
    ASSERT_EQ(stat(dir.path(clitest::names_starting(dir.dir(), prefix)[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(kill(child.pid(), c.sig), 0);
    const Result r = child.finish();
    EXPECT_EQ(r.status, 128 + c.sig) << r.err;
    EXPECT_TRUE(clitest::names_starting(dir.dir(), prefix).empty());
    if (c.output_exists)
        EXPECT_EQ(clitest::read_file(out), kOld);
    else
        EXPECT_FALSE(clitest::exists(out));
}

std::string signal_name(const ::testing::TestParamInfo<SignalCase>& info) {
    return std::string(sigabbrev_np(info.param.sig)) +
           (info.param.output_exists ? "_OutputExists" : "_NoOutput");
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(SignalCase{SIGINT, false}, SignalCase{SIGINT, true},
                                           SignalCase{SIGTERM, false}, SignalCase{SIGTERM, true},
                                           SignalCase{SIGHUP, true}),
                         signal_name);

// What the result is on the disk: a new OUTPUT as the umask allows, a
// replaced one with its own permissions; a link's target replaced, the
// link kept; a device written as it stands.
TEST(Replace, KeepsPermissionsAndFollowsLinks) {
    clitest::TempDir dir;
    const std::string plain = clitest::plain_vector(8193);
    clitest::write_file(dir.path("in"), plain);
    Result r = clitest::run({.argv = {"sh", "-c", "umask 027; exec \"$@\"", "sh", clitest::exe(),
                                      "-e", "-k", kPhrase, dir.path("in"), dir.path("new")}});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(dir.path("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    clitest::write_file(dir.path("old"), kOld);
    ASSERT_EQ(chmod(dir.path("old").c_str(), 0604), 0);
    ASSERT_EQ(symlink("old", dir.path("link").c_str()), 0);
    r = clitest::quillok({"-e", "-k", kPhrase, dir.path("in"), dir.path("link")});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lstat(dir.path("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(dir.path("old").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    r = clitest::quillok({"-d", "-k", kPhrase, dir.path("old"), "/dev/null"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = clitest::quillok({"-d", "-k", kPhrase, dir.path("old")});
    EXPECT_TRUE(r.out == plain);
    EXPECT_TRUE(clitest::names_starting(dir.dir(), ".quillok-").empty());
}

} // namespace
