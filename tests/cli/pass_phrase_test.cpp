// Where the pass phrase comes from: the terminal (without echo, twice when
// encrypting), a file descriptor, a file, the command line, or the key in
// hexadecimal. Each gives the same key for the same phrase.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "cli/runner.h"
#include "e2e/harness.h"
#include "support/scratch_dir.h"

namespace {

using clitest::Result;

constexpr char kPhrase[] = "Secret1";

enum class Source { Argument, Fd, File, FileCrLf, Hex, Env, Terminal };

void PrintTo(Source s, std::ostream* os) {
    constexpr const char* kNames[] = {"Argument", "Fd",  "File",    "FileCrLf",
                                      "HexKey",   "Env", "Terminal"};
    *os << kNames[static_cast<int>(s)];
}

std::string source_name(const ::testing::TestParamInfo<Source>& info) {
    std::ostringstream os;
    PrintTo(info.param, &os);
    return os.str();
}

// Types a line at the prompt once it shows. The prompt comes once the
// echo is off, so what is typed is never shown. What follows waits for
// the next prompt or the end.
void answer(e2e::PtyTerm& t, const std::string& prompt, const std::string& phrase) {
    ASSERT_TRUE(e2e::shows(t, prompt));
    t.send(phrase + "\r");
}

class KeySource : public ::testing::TestWithParam<Source> {};

TEST_P(KeySource, GivesTheKeyOfThePassPhrase) {
    clitest::TempDir dir;
    const std::string plain = clitest::plain_vector(8193);
    const std::string in = dir.path("in"), out = dir.path("out");
    clitest::write_file(in, plain);
    clitest::Command c{.argv = {clitest::exe(), "-e"}};
    std::vector<std::string> files = {in, out};
    switch (GetParam()) {
    case Source::Argument:
        c.argv.insert(c.argv.end(), {"-k", kPhrase});
        break;
    case Source::Fd:
        c.argv.insert(c.argv.end(), {"--pass-fd", "5"});
        c.fds = {{5, std::string(kPhrase) + "\nand more lines\n"}};
        break;
    case Source::File:
        clitest::write_file(dir.path("pw"), std::string(kPhrase) + "\nsecond line\n");
        c.argv.insert(c.argv.end(), {"--pass-file", dir.path("pw")});
        break;
    case Source::FileCrLf:
        clitest::write_file(dir.path("pw"), std::string(kPhrase) + "\r\n");
        c.argv.insert(c.argv.end(), {"--pass-file=" + dir.path("pw")});
        break;
    case Source::Hex:
        c.argv.insert(c.argv.end(), {"-h", clitest::short_key_hex(kPhrase)});
        break;
    case Source::Env:
        c.env = {std::string("QUILLOK_TEST_PHRASE=") + kPhrase};
        c.argv.insert(c.argv.end(), {"--pass-env", "QUILLOK_TEST_PHRASE"});
        break;
    case Source::Terminal:
        break;
    }
    c.argv.insert(c.argv.end(), files.begin(), files.end());
    if (GetParam() == Source::Terminal) {
        e2e::PtyTerm t(c.argv);
        answer(t, "Pass phrase: ", kPhrase);
        answer(t, "Pass phrase again: ", kPhrase);
        EXPECT_TRUE(e2e::exits_with(t, 0));
        EXPECT_FALSE(t.has_text(kPhrase)) << t.dump();
    } else {
        const Result r = clitest::run(c);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    const std::string cipher = clitest::read_file(out);
    EXPECT_TRUE(clitest::openssl_decrypt(false, clitest::short_key_hex(kPhrase), cipher) == plain);
}

INSTANTIATE_TEST_SUITE_P(Sources, KeySource,
                         ::testing::Values(Source::Argument, Source::Fd, Source::File,
                                           Source::FileCrLf, Source::Hex, Source::Env,
                                           Source::Terminal),
                         source_name);

// Two different typings: status 1, a clear message, nothing written.
TEST(TerminalPhrase, TwoDifferentTypingsAreRefused) {
    clitest::TempDir dir;
    clitest::write_file(dir.path("in"), "plain text");
    e2e::PtyTerm t({clitest::exe(), "-e", dir.path("in"), dir.path("out")});
    answer(t, "Pass phrase: ", kPhrase);
    answer(t, "Pass phrase again: ", "Secret2");
    EXPECT_TRUE(e2e::exits_with(t, 1));
    EXPECT_TRUE(t.has_text("the two pass phrases differ")) << t.dump();
    EXPECT_FALSE(clitest::exists(dir.path("out")));
    EXPECT_TRUE(clitest::names_starting(dir.dir(), ".quillok-").empty());
}

// Decryption asks once, and an extended phrase may be long.
TEST(TerminalPhrase, DecryptionAsksOnce) {
    clitest::TempDir dir;
    const std::string phrase = "a much longer pass phrase of many words";
    const std::string ct = clitest::vector_dir() + "/ct/cbc_long_words_8193.des";
    e2e::PtyTerm t({clitest::exe(), "-D", ct, dir.path("out")});
    answer(t, "Pass phrase: ", phrase);
    EXPECT_TRUE(e2e::exits_with(t, 0));
    EXPECT_FALSE(t.has_text("again")) << t.dump();
    EXPECT_TRUE(clitest::read_file(dir.path("out")) == clitest::plain_vector(8193));
}

// A signal while the echo is off: the terminal gets its echo back before
// the run ends by the signal.
TEST(TerminalPhrase, EchoComesBackWhenInterrupted) {
    for (int sig : {SIGINT, SIGTERM}) {
        clitest::TempDir dir;
        clitest::write_file(dir.path("in"), "plain text");
        e2e::PtyTerm t({"sh", "-c", "\"$0\" -e \"$1\" \"$2\"; echo \"status $?\"; stty -a",
                        clitest::exe(), dir.path("in"), dir.path("out")});
        ASSERT_TRUE(e2e::shows(t, "Pass phrase: "));
        // The shell's one child: the program.
        const pid_t program = qtest::only_child(t.pid());
        ASSERT_GT(program, 0);
        ASSERT_EQ(kill(program, sig), 0);
        ASSERT_TRUE(e2e::exits_with(t, 0));
        EXPECT_TRUE(t.has_text("status " + std::to_string(128 + sig))) << t.dump();
        EXPECT_TRUE(std::regex_search(t.output(), std::regex(R"((^|[ ;\n])echo([ ;\r\n]|$))")))
            << t.output();
        EXPECT_FALSE(clitest::exists(dir.path("out")));
    }
}

// Where no phrase can be had, the run says so with the source and the
// reason, before anything is written.
struct Missing {
    const char* name;
    std::vector<std::string> args; // before INPUT and OUTPUT
    const char* pass_file;         // content of pw, or nullptr for none
    int status;
    const char* message;
};

void PrintTo(const Missing& m, std::ostream* os) {
    *os << m.name;
}

class NoPhrase : public ::testing::TestWithParam<Missing> {};

TEST_P(NoPhrase, IsToldAndNothingWritten) {
    const Missing& m = GetParam();
    clitest::TempDir dir;
    clitest::write_file(dir.path("in"), "plain text");
    if (m.pass_file != nullptr) clitest::write_file(dir.path("pw"), m.pass_file);
    // setsid: a session without a terminal, so that /dev/tty is none.
    std::vector<std::string> argv = {"setsid", "-w", clitest::exe()};
    for (const std::string& a : m.args)
        argv.push_back(a == "PW" ? dir.path("pw") : a);
    argv.insert(argv.end(), {dir.path("in"), dir.path("out")});
    const Result r = clitest::run({.argv = argv});
    EXPECT_EQ(r.status, m.status) << r.err;
    EXPECT_NE(r.err.find(m.message), std::string::npos) << r.err;
    EXPECT_FALSE(clitest::exists(dir.path("out")));
}

const std::string kTooLong(1025, 'x');
const std::string kTooLongLine = kTooLong + "\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, NoPhrase,
    ::testing::Values(
        Missing{"NoTerminal", {"-e"}, nullptr, 2, "/dev/tty: No such device or address"},
        Missing{"MissingFile", {"-e", "--pass-file", "PW"}, nullptr, 2, "No such file"},
        Missing{"EmptyFile", {"-e", "--pass-file", "PW"}, "", 2, "no pass phrase came"},
        Missing{"ClosedDescriptor",
                {"-e", "--pass-fd", "9"},
                nullptr,
                2,
                "file descriptor 9: Bad file descriptor"},
        Missing{"TooLongInFile",
                {"-E", "--pass-file", "PW"},
                kTooLongLine.c_str(),
                1,
                "longer than 1024 characters"},
        Missing{
            "TooLongArgument", {"-E", "-k", kTooLong}, nullptr, 1, "longer than 1024 characters"},
        Missing{"UnsetVariable",
                {"-e", "--pass-env", "QUILLOK_TEST_NEVER_SET"},
                nullptr,
                2,
                "QUILLOK_TEST_NEVER_SET: is not set in the environment: no pass phrase came"}),
    [](const ::testing::TestParamInfo<Missing>& i) { return std::string(i.param.name); });

// The short key takes 8 bytes: a longer phrase is cut, with a
// warning; the extended key takes them all, without one.
TEST(LongPhrase, IsCutToEightForTheShortKey) {
    clitest::TempDir dir;
    const std::string plain = clitest::plain_vector(9);
    clitest::write_file(dir.path("in"), plain);
    Result r = clitest::quillok({"-e", "-k", "Secret1-and-more", dir.path("in"), dir.path("s")});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("warning: with -e and -d only the first 8 bytes"), std::string::npos)
        << r.err;
    EXPECT_TRUE(clitest::openssl_decrypt(false, clitest::short_key_hex("Secret1-"),
                                         clitest::read_file(dir.path("s"))) == plain);

    r = clitest::quillok({"-E", "-k", "Secret1-and-more", dir.path("in"), dir.path("x")});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(clitest::openssl_decrypt(false, clitest::extended_key_hex("Secret1-and-more"),
                                         clitest::read_file(dir.path("x"))) == plain);
}

// --pass-env's variable is wiped and removed from the process's
// environment as it is read: /proc/PID/environ, which the user and root
// can read, no longer holds the phrase, and the name is gone too.
TEST(EnvironmentPhrase, LeavesTheEnvironment) {
    clitest::TempDir dir;
    const std::string phrase = "Secret1-in-the-environment";
    clitest::Child child(
        {.argv = {clitest::exe(), "-E", "--pass-env", "QUILLOK_TEST_PHRASE", "-", dir.path("out")},
         .stdin_pipe = true,
         .input = "partial input",
         .env = {"QUILLOK_TEST_PHRASE=" + phrase, "QUILLOK_TEST_OTHER=kept"}});
    // Waiting for the rest of its input: the key is made by now.
    ASSERT_TRUE(
        child.until([&] { return !clitest::names_starting(dir.dir(), ".quillok-").empty(); }));
    std::ifstream in("/proc/" + std::to_string(child.pid()) + "/environ");
    const std::string env_text{std::istreambuf_iterator<char>(in), {}};
    // The program is not dumpable: only root reads its environment.
    const bool readable = !env_text.empty();
    if (readable) {
        EXPECT_EQ(env_text.find(phrase), std::string::npos);
        EXPECT_EQ(env_text.find("QUILLOK_TEST_PHRASE="), std::string::npos);
        EXPECT_NE(env_text.find("QUILLOK_TEST_OTHER=kept"), std::string::npos);
    }
    child.close_stdin();
    EXPECT_EQ(child.finish().status, 0);
    EXPECT_TRUE(clitest::openssl_decrypt(false, clitest::extended_key_hex(phrase),
                                         clitest::read_file(dir.path("out"))) == "partial input");
    if (!readable)
        GTEST_SKIP() << "needs root: the environment of a process that is not dumpable is "
                        "readable by root only; only the phrase's key was checked";
}

// -k and -h are wiped from the process's arguments once read: the process
// list shows them only for the moment before.
TEST(ArgumentPhrase, LeavesTheProcessList) {
    for (const std::vector<std::string>& key :
         {std::vector<std::string>{"-k", "Secret1-visible"},
          std::vector<std::string>{"-h", "0123456789abcdef"}}) {
        clitest::TempDir dir;
        std::vector<std::string> argv = {clitest::exe(), "-E"};
        argv.insert(argv.end(), key.begin(), key.end());
        argv.insert(argv.end(), {"-", dir.path("out")});
        clitest::Child child({.argv = argv, .stdin_pipe = true, .input = "partial input"});
        // Waiting for the rest of its input: the key is made by now.
        ASSERT_TRUE(
            child.until([&] { return !clitest::names_starting(dir.dir(), ".quillok-").empty(); }));
        std::ifstream in("/proc/" + std::to_string(child.pid()) + "/cmdline");
        const std::string cmdline{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(cmdline.find(key[1]), std::string::npos) << key[1];
        EXPECT_NE(cmdline.find(dir.path("out")), std::string::npos);
        child.close_stdin();
        EXPECT_EQ(child.finish().status, 0);
    }
}

} // namespace
