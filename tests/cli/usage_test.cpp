// The command line's options, --help, --version and the manual page: any
// argument makes the program the command line, a wrong command line is
// refused with status 1 and a pointer to --help, and the manual page is
// lint clean and names every option that --help names.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/runner.h"

namespace {

using clitest::Result;

// One refused command line. The arguments are those after the program's name, and the message is
// the middle of what standard error must hold: the test adds "quillok: " before it and the pointer
// to --help after it. So {"-e", "-x"} with "unknown option -x" expects "quillok: unknown option
// -x" and then the line of the pointer.
struct UsageCase {
    std::vector<std::string> args;
    const char* message;
};

// googletest finds this function by the namespace of its argument, so it has to stay beside
// UsageCase; without it a failing case would be shown as raw bytes. An empty argument shows only
// as one more space.
void PrintTo(const UsageCase& c, std::ostream* os) {
    for (const std::string& a : c.args)
        *os << a << ' ';
}

class UsageError : public ::testing::TestWithParam<UsageCase> {};

// Runs once for each case of the table below. The names of files in those cases need not exist:
// the status must be 1 and not the 2 of an input error, so a wrong command line has to be refused
// before a missing file is reported.
TEST_P(UsageError, Status1AndAPointerToHelp) {
    const UsageCase& c = GetParam();
    const Result r = clitest::quillok(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The whole of standard error is compared, not searched, so a second message or a warning
    // beside the expected one fails the case as well.
    EXPECT_EQ(r.err, std::string("quillok: ") + c.message +
                         "\nTry 'quillok --help' for more information.\n");
}

// The cases are numbered from 0 in this order, so one put in the middle renames those after it.
// Where a line breaks two rules, the message fixes which is reported: -e -i --jobs f takes f as
// the number of jobs and says so, not that a FILE is needed. A value may begin with a dash, as -1
// does after --pass-fd. Limits are tried just outside, 0 and 257 for 1 to 256, and hexadecimal
// keys with 4 digits, with 17, and with 16 characters of which the last is g.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageError,
    ::testing::Values(
        // Any argument is the command line, not the full-screen program.
        UsageCase{{"letter.txt"}, "choose one of -e, -d, -E and -D"},
        UsageCase{{"-b", "-k", "x"}, "choose one of -e, -d, -E and -D"},
        UsageCase{{"-e", "-d"}, "give only one of -e, -d, -E and -D"},
        UsageCase{{"-E", "--decrypt"}, "give only one of -e, -d, -E and -D"},
        // The short and the extended key of one operation are two keys too.
        UsageCase{{"-e", "-E"}, "give only one of -e, -d, -E and -D"},
        UsageCase{{"-E", "-e"}, "give only one of -e, -d, -E and -D"},
        UsageCase{{"-d", "-D"}, "give only one of -e, -d, -E and -D"},
        UsageCase{{"-D", "--decrypt"}, "give only one of -e, -d, -E and -D"},
        UsageCase{{"-e", "-k", "x", ""}, "an empty operand names no file"},
        UsageCase{{"-e", "-k", "x", "in", ""}, "an empty operand names no file"},
        UsageCase{{"-e", "--pass-file", ""}, "--pass-file takes the name of a file"},
        UsageCase{{"-e", "--pass-env", ""}, "--pass-env takes the name of an environment variable"},
        UsageCase{{"-e", "--pass-env", "A=B"},
                  "--pass-env takes the name of an environment variable"},
        UsageCase{{"-e", "-k", "x", "--pass-env", "HOME"},
                  "give only one of -k, -h, --pass-fd, --pass-file and --pass-env"},
        // --rekey and the options of its new key.
        UsageCase{{"-e", "--rekey", "f"},
                  "--rekey goes with -d or -D: the key that the files are under now"},
        UsageCase{{"-d", "--rekey"}, "--rekey needs at least one FILE"},
        UsageCase{{"-d", "--rekey", "-"}, "--rekey works on files, not on standard input"},
        UsageCase{{"-d", "--rekey", "-t", "f"}, "-t writes nothing: give it without --rekey"},
        UsageCase{{"-d", "--rekey", "--jobs", "2", "f"},
                  "--jobs goes with -i: --rekey takes one file at a time"},
        UsageCase{{"-d", "--new-key", "x", "f"}, "the options of a new key go with --rekey"},
        UsageCase{{"-d", "-i", "--new-ecb", "f"}, "the options of a new key go with --rekey"},
        UsageCase{{"-d", "--rekey", "--new-key", "x", "--new-pass-fd", "3", "f"},
                  "give only one of --new-key, --new-hex-key, --new-pass-fd, --new-pass-file "
                  "and --new-pass-env"},
        UsageCase{{"-d", "--rekey", "--new-hex-key", "12", "f"},
                  "--new-hex-key takes the key as 16 hexadecimal digits"},
        UsageCase{{"-d", "--rekey", "--new-pass-fd", "x", "f"},
                  "--new-pass-fd takes a file descriptor number, not x"},
        UsageCase{{"-d", "--rekey", "--new-cbc", "--new-ecb", "f"},
                  "give only one of --new-cbc and --new-ecb"},
        UsageCase{{"-d", "--rekey", "--new-short", "--new-extended", "f"},
                  "give only one of --new-short and --new-extended"},
        UsageCase{{"-e", "-x"}, "unknown option -x"},
        UsageCase{{"-e", "--frobnicate"}, "unknown option --frobnicate"},
        UsageCase{{"-e", "--enc"}, "unknown option --enc"},
        UsageCase{{"-e", "-k"}, "this option needs a value: -k"},
        UsageCase{{"-e", "--pass-file"}, "this option needs a value: --pass-file"},
        UsageCase{{"-e", "--ecb=yes"}, "this option takes no value: --ecb=yes"},
        UsageCase{{"-e", "a", "b", "c"},
                  "too many operands: at most INPUT and OUTPUT, or use --in-place"},
        UsageCase{{"-e", "-i"}, "--in-place needs at least one FILE"},
        UsageCase{{"-e", "-i", "a", "-"}, "--in-place works on files, not on standard input"},
        UsageCase{{"-e", "-k", "x", "-h", "0011223344556677"},
                  "give only one of -k, -h, --pass-fd, --pass-file and --pass-env"},
        UsageCase{{"-e", "--pass-fd", "3", "--pass-file", "f"},
                  "give only one of -k, -h, --pass-fd, --pass-file and --pass-env"},
        UsageCase{{"-e", "-h", "0123"}, "-h takes the key as 16 hexadecimal digits"},
        UsageCase{{"-e", "-h", "0123456789abcdeg"}, "-h takes the key as 16 hexadecimal digits"},
        UsageCase{{"-e", "-h", "0123456789abcdef0"}, "-h takes the key as 16 hexadecimal digits"},
        UsageCase{{"-e", "--pass-fd", "three"},
                  "--pass-fd takes a file descriptor number, not three"},
        UsageCase{{"-e", "--pass-fd", "-1"}, "--pass-fd takes a file descriptor number, not -1"},
        UsageCase{{"-e", "--threads", "0"}, "--threads takes a number from 1 to 256, not 0"},
        UsageCase{{"-e", "--threads=257"}, "--threads takes a number from 1 to 256, not 257"},
        UsageCase{{"-e", "--threads", "many"}, "--threads takes a number from 1 to 256, not many"},
        // The options of sets of files, where there is no set.
        UsageCase{{"-e", "-r", "d"},
                  "-r goes with -i or -t: the stream of INPUT has no directories"},
        UsageCase{{"-e", "-i", "--cross-file-systems", "d"}, "--cross-file-systems goes with -r"},
        UsageCase{{"-e", "--jobs", "2", "f"}, "--jobs goes with -i"},
        UsageCase{{"-d", "-t", "--jobs", "2", "f"}, "--jobs goes with -i"},
        UsageCase{{"-e", "-i", "--jobs", "0", "f"}, "--jobs takes a number from 1 to 64, not 0"},
        UsageCase{{"-e", "-i", "--jobs=65", "f"}, "--jobs takes a number from 1 to 64, not 65"},
        UsageCase{{"-e", "-i", "--jobs", "two", "f"},
                  "--jobs takes a number from 1 to 64, not two"},
        UsageCase{{"-e", "-i", "--jobs", "f"}, "--jobs takes a number from 1 to 64, not f"},
        UsageCase{{"-d", "-t", "--keep-going", "f"},
                  "--keep-going goes with -i (-t checks every FILE anyway)"},
        UsageCase{{"-e", "-q", "f"}, "-q goes with -i or -t: a stream has no lines to quiet"},
        UsageCase{{"-d", "-t", "-r"}, "-r needs at least one FILE or directory"},
        UsageCase{{"-e", "-i", "-r"}, "--in-place needs at least one FILE"},
        UsageCase{{"-e", "-ir", "d", "-"},
                  "-r works on files and directories, not on standard input"},
        UsageCase{{"-d", "-tr", "-"}, "-r works on files and directories, not on standard input"}));

// Short options joined and with their values attached, long options with
// "=", options after the operands, "--" before an operand that looks like
// an option.
TEST(Options, AreParsedAsGetoptWould) {
    // Both runs have this directory as their working directory, so the bare names -in, enc and dec
    // are found in it and the operand can begin with a dash.
    clitest::TempDir dir;
    // 8193 is 1024 blocks of 8 bytes and one byte more, so a plain text of that length does not
    // end on a block boundary.
    const std::string plain = clitest::plain_vector(8193);
    clitest::write_file(dir.path("-in"), plain);
    // -ebkSecret1 is read as -e, -b and -k, which takes the rest of the word, Secret1, as its
    // value. After "--" the word -in is INPUT; without it, it would be read as the options -i and
    // -n.
    Result r = clitest::run(
        {.argv = {clitest::exe(), "-ebkSecret1", "--", "-in", "enc"}, .cwd = dir.dir()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The operands stand on both sides of an option: enc is still INPUT and dec OUTPUT. The long
    // names must mean the same as -d, -b and -k, or the plain text does not come back.
    r = clitest::run({.argv = {clitest::exe(), "enc", "--decrypt", "dec", "--ecb", "--key=Secret1"},
                      .cwd = dir.dir()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Compared inside EXPECT_TRUE, so a failure does not print both texts of thousands of bytes.
    EXPECT_TRUE(clitest::read_file(dir.path("dec")) == plain);
    // The round trip alone would also pass if both runs misread the key in the same way; a
    // decryption by openssl under the key made from Secret1 rules that out.
    EXPECT_TRUE(clitest::openssl_decrypt(true, clitest::short_key_hex("Secret1"),
                                         clitest::read_file(dir.path("enc"))) == plain);
}

// The long options that --help names, and the statuses it gives.
std::set<std::string> long_options(const std::string& text) {
    // A set, so an option that the text names several times is checked once.
    std::set<std::string> names;
    // Two dashes, a lower-case letter and at least one more letter or dash: "--pass-fd N" gives
    // --pass-fd, "--key=x" gives --key, and a bare "--" gives nothing.
    const std::regex option(R"(--[a-z][a-z-]+)");
    // The iterator keeps pointers into the text and to the expression, so both must live until the
    // loop ends; a default-made iterator marks the end. The set takes copies, so the result may
    // outlive the text.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it)
        names.insert(it->str());
    return names;
}

TEST(Help, NamesEveryOptionAndTheExitStatuses) {
    const Result r = clitest::quillok({"--help"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // A search backwards from position 0 can match only at the start, so this asks that the help
    // begins with the usage line.
    EXPECT_EQ(r.out.rfind("Usage: quillok", 0), 0u) << r.out;
    // The fragments are matched with their spaces and the names of their values. The list is kept
    // by hand: an option added to the help is not asked for here until it is added too.
    for (const char* option : {"-e, --encrypt",
                               "-d, --decrypt",
                               "-E ",
                               "-D ",
                               "--extended",
                               "-b, --ecb",
                               "-k, --key PHRASE",
                               "-h, --hex-key HEX",
                               "--pass-fd N",
                               "--pass-file FILE",
                               "--pass-env NAME",
                               "--rekey",
                               "--new-key PHRASE",
                               "--new-hex-key HEX",
                               "--new-pass-fd N",
                               "--new-pass-file FILE",
                               "--new-pass-env NAME",
                               "--new-short",
                               "--new-extended",
                               "--new-cbc",
                               "--new-ecb",
                               "-i, --in-place",
                               "-r, --recursive",
                               "--cross-file-systems",
                               "--jobs N",
                               "--keep-going",
                               "-q, --quiet",
                               "--progress",
                               "--threads N",
                               "-?, --help",
                               "--version"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    // The two spaces between number and meaning are part of the match, so a change to the layout
    // of the help has to be made here as well.
    for (const char* status : {"0  done", "1  usage error", "2  input error", "3  output error",
                               "4  bad decryption", "130 for SIGINT, 143 for SIGTERM"})
        EXPECT_NE(r.out.find(status), std::string::npos) << status;
    // Every line fits a terminal of 80 columns.
    std::istringstream lines(r.out);
    // The newline is not counted, so the longest line allowed has 79 bytes.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LT(line.size(), 80u) << line;
    // -? is the same, and help wins over other options.
    EXPECT_EQ(clitest::quillok({"-?"}).out, r.out);
    // Three operands with -e would by themselves be refused as too many with status 1; with --help
    // among them the output must still be the whole help.
    EXPECT_EQ(clitest::quillok({"-e", "--help", "x", "y", "z"}).out, r.out);
}

// /dev/full opens like any file but fails each write for lack of space. Buffered output may meet
// that error only when it is flushed, so the program has to look at the result of the flush before
// it chooses its status.
TEST(Help, AFailedWriteIsAnOutputError) {
    const Result r = clitest::run({.argv = {clitest::exe(), "--help"}, .stdout_path = "/dev/full"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("standard output: No space left on device"), std::string::npos) << r.err;
}

TEST(Version, GivesTheVersionTheLibcryptoAndTheSettingsFile) {
    const Result r = clitest::quillok({"--version"});
    ASSERT_EQ(r.status, 0);
    // The test asks the libcrypto loaded in its own process for its version, so the text agrees
    // only if the program runs with the same one. QUILLOK_VERSION has to be defined by the build.
    const std::string first = std::string("quillok ") + QUILLOK_VERSION +
                              "\nlibcrypto: " + OpenSSL_version(OPENSSL_VERSION) + "\n";
    // The rest after this prefix is matched as a whole below, so exactly one line may follow, with
    // an absolute path that ends in quillok.cfg.
    EXPECT_EQ(r.out.substr(0, first.size()), first);
    // Then the settings file that the full-screen program would use.
    EXPECT_TRUE(
        std::regex_match(r.out.substr(first.size()), std::regex("settings: /.*/quillok\\.cfg\n")))
        << r.out;
    EXPECT_EQ(r.err, "");
}

// The manual page: groff finds nothing to warn about, and it names every
// long option of --help.
TEST(ManualPage, IsLintClean) {
    // The shell's command -v fails when groff is not on the PATH; the test then ends here and is
    // reported as skipped, not as passed.
    if (clitest::run({.argv = {"sh", "-c", "command -v groff"}}).status != 0)
        GTEST_SKIP() << "groff is not installed (scripts/install-deps.sh installs groff-base): "
                        "the manual page is not checked";
    // -ww turns on all warnings, -z drops the formatted page and -man loads the macros of manual
    // pages, so what remains to be seen is the complaints.
    const Result r = clitest::run({.argv = {"groff", "-ww", "-z", "-man", QUILLOK_MAN_PAGE}});
    EXPECT_EQ(r.status, 0);
    // groff can warn and still exit with 0, so the status alone would not show a warning.
    EXPECT_EQ(r.err, "");
}

TEST(ManualPage, NamesEveryOptionOfHelp) {
    const std::string page = clitest::read_file(QUILLOK_MAN_PAGE);
    // Stops here if nothing was read, instead of failing once for every option.
    ASSERT_FALSE(page.empty());
    // The names come from the real output of --help, so an option added there without a word in
    // the manual page fails here with no change to this test.
    for (const std::string& option : long_options(clitest::quillok({"--help"}).out)) {
        std::string roff;
        // The page's source writes each dash of an option as a backslash and a dash, so --pass-fd
        // is looked for as \-\-pass\-fd; a plain dash in the page does not match.
        for (char ch : option)
            roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
        EXPECT_NE(page.find(roff), std::string::npos) << option;
    }
}

} // namespace
