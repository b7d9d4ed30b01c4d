// How the command line judges its operands and its pass phrase before it
// touches a file: a symbolic link given as an operand (one rule for -i and
// -t, with and without -r), the pass-phrase file among the files of a set,
// a --pass-file that names INPUT, a phrase longer than the full-screen
// program can type, the rest of an over-long line typed at the terminal,
// the order of a set's lines, and the summary of a set that a signal ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "cli/runner.h"
#include "cli/set_fixture.h"
#include "e2e/harness.h"

namespace {

using clitest::Result;
using settest::kPhrase;
using settest::Scene;

constexpr char kLinkRefused[] = "is a symbolic link, which is not followed";

struct LinkCase {
    const char* name;
    std::vector<std::string> args; // the names within the scene's root
    int status;
    const char* line; // on standard error; nullptr: none expected
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkOperand : public ::testing::TestWithParam<LinkCase> {};

// The scene: p (plain text), e (its encryption), d/f (plain text), and
// links to each, one that leads nowhere, and one to the directory d.
TEST_P(LinkOperand, IsJudgedTheSameInEveryRun) {
    const LinkCase& c = GetParam();
    Scene s;
    s.add("p", "plain text of p");
    s.add("d/f", "plain text of f");
    ASSERT_EQ(s.quillok({"-e", "-k", kPhrase, s.root + "/p", s.root + "/e"}).status, 0);
    for (const auto& [link, to] : std::vector<std::pair<std::string, std::string>>{
             {"lp", "p"}, {"le", "e"}, {"ld", "d"}, {"nowhere", "missing"}})
        ASSERT_EQ(symlink(to.c_str(), (s.root + "/" + link).c_str()), 0);
    // Options and the phrase after -k as they are, names in the scene.
    std::vector<std::string> args;
    for (std::size_t i = 0; i < c.args.size(); ++i) {
        const std::string& a = c.args[i];
        const bool phrase = i > 0 && c.args[i - 1] == "-k";
        args.push_back(a[0] == '-' || phrase ? a : s.root + "/" + a);
    }
    const Result r = s.quillok(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.line != nullptr) {
        EXPECT_NE(r.err.find(c.line), std::string::npos) << c.line << "\n" << r.err;
    }
    // Nothing behind a refused link has changed.
    if (c.status != 0) {
        EXPECT_EQ(clitest::read_file(s.root + "/p"), "plain text of p");
        EXPECT_EQ(clitest::read_file(s.root + "/d/f"), "plain text of f");
    }
    EXPECT_TRUE(s.temp_files().empty());
}

const std::string kLp = std::string("lp: ") + kLinkRefused;
const std::string kLe = std::string("le: ") + kLinkRefused;
const std::string kLd = std::string("ld: ") + kLinkRefused;
const std::string kNowhere = std::string("nowhere: ") + kLinkRefused;

INSTANTIATE_TEST_SUITE_P(
    Runs, LinkOperand,
    ::testing::Values(
        LinkCase{"InPlace", {"-e", "-k", kPhrase, "-i", "lp"}, 2, kLp.c_str()},
        LinkCase{"InPlaceRecursive", {"-e", "-k", kPhrase, "-ri", "lp"}, 2, kLp.c_str()},
        LinkCase{"InPlaceRecursiveDirectory", {"-e", "-k", kPhrase, "-ri", "ld"}, 2, kLd.c_str()},
        LinkCase{"InPlaceDangling", {"-e", "-k", kPhrase, "-i", "nowhere"}, 2, kNowhere.c_str()},
        // Without --keep-going the failure ends the set before p starts.
        LinkCase{"InPlaceBeforeAFile",
                 {"-e", "-k", kPhrase, "-i", "lp", "p"},
                 2,
                 "0 files encrypted, 0 skipped, 1 failed, 1 not begun"},
        LinkCase{"Check", {"-d", "-k", kPhrase, "-t", "le"}, 2, kLe.c_str()},
        LinkCase{"CheckRecursive", {"-d", "-k", kPhrase, "-rt", "le"}, 2, kLe.c_str()},
        LinkCase{"CheckDangling", {"-d", "-k", kPhrase, "-t", "nowhere"}, 2, kNowhere.c_str()},
        // -t checks every operand: the file after the link too.
        LinkCase{"CheckBeforeAFile",
                 {"-d", "-k", kPhrase, "-t", "le", "e"},
                 2,
                 "the pass phrase fits 1 file, 0 skipped, 1 failed"},
        // "DIR/" names what the link leads to.
        LinkCase{"DirectorySlash", {"-e", "-k", kPhrase, "-ri", "ld/"}, 0, "ld/f: encrypted"}),
    [](const ::testing::TestParamInfo<LinkCase>& i) { return std::string(i.param.name); });

// The pass-phrase file is never a file of the set, under any of its names
// (a hard link too), and a single FILE that is it is refused.
TEST(PassFile, IsNeverAFileOfTheSet) {
    Scene s;
    s.add("kf/.secret", "Secret1-of-the-set\n");
    s.add("kf/letter", "a letter");
    ASSERT_EQ(link((s.root + "/kf/.secret").c_str(), (s.root + "/kf/hard").c_str()), 0);
    const std::string secret = s.root + "/kf/.secret";
    Result r = s.quillok({"-E", "--pass-file", secret, "-i", "-r", s.root + "/kf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(secret + ": skipped: the pass-phrase file, left as it is"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("kf/hard: skipped: the pass-phrase file"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("quillok: 1 file encrypted, 2 skipped, 0 failed\n")) << r.err;
    EXPECT_EQ(clitest::read_file(secret), "Secret1-of-the-set\n");
    // The phrase still opens what it encrypted.
    r = s.quillok({"-D", "--pass-file", secret, "-q", "-i", "-r", s.root + "/kf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "quillok: 1 file decrypted, 2 skipped, 0 failed\n");
    EXPECT_EQ(clitest::read_file(s.root + "/kf/letter"), "a letter");

    r = s.quillok({"-E", "--pass-file", secret, "-i", s.root + "/kf/hard"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("kf/hard: is the pass-phrase file: it is left as it is"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(clitest::read_file(secret), "Secret1-of-the-set\n");
}

// A --pass-file that is INPUT under another name is refused as --pass-fd
// on INPUT's descriptor is: the phrase would be the data's first line.
TEST(PassFile, ThatIsInputIsRefused) {
    clitest::TempDir dir;
    const std::string lines = "Secret1\nthe rest of the data\n";
    clitest::write_file(dir.path("ml"), lines);
    for (const char* name : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}) {
        for (bool pipe : {true, false}) {
            SCOPED_TRACE(std::string(name) + (pipe ? " on a pipe" : " on a file"));
            clitest::Command c{.argv = {clitest::exe(), "-e", "--pass-file", name}};
            if (pipe) {
                c.stdin_pipe = true;
                c.input = lines;
            } else {
                c.stdin_path = dir.path("ml");
            }
            const Result r = clitest::run(c);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("is INPUT too"), std::string::npos) << r.err;
        }
    }
    // OUTPUT that is the pass-phrase file, by its name or through a link.
    clitest::write_file(dir.path("pw"), "Secret1\n");
    ASSERT_EQ(symlink("pw", dir.path("pw-link").c_str()), 0);
    for (const char* out : {"pw", "pw-link"}) {
        SCOPED_TRACE(out);
        const Result r =
            clitest::quillok({"-e", "--pass-file", dir.path("pw"), dir.path("ml"), dir.path(out)});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("is the pass-phrase file: it is left as it is"), std::string::npos)
            << r.err;
        EXPECT_EQ(clitest::read_file(dir.path("pw")), "Secret1\n");
    }
    // INPUT named as a file, and the pass-phrase file the same.
    const Result r =
        clitest::quillok({"-e", "--pass-file", dir.path("ml"), dir.path("ml"), dir.path("out")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(clitest::exists(dir.path("out")));
    // Standard input is free to carry the phrase when it is not INPUT.
    const Result ok = clitest::run({.argv = {clitest::exe(), "-e", "--pass-file", "/dev/stdin",
                                             dir.path("ml"), dir.path("out")},
                                    .stdin_pipe = true,
                                    .input = "Secret1\n"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_TRUE(clitest::openssl_decrypt(false, clitest::short_key_hex("Secret1"),
                                         clitest::read_file(dir.path("out"))) == lines);
}

// An extended phrase longer than the full-screen program's field (1000
// bytes) is refused for encryption, whose file only this command could
// open; taken for decryption with a warning; the short key takes 8 bytes
// of any phrase, which the field holds.
TEST(LongPhrase, OverTheFieldIsRefusedForEncryptionOnly) {
    clitest::TempDir dir;
    clitest::write_file(dir.path("in"), "plain text");
    const std::string fits(1000, 'f'), over(1001, 'o');
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message; // "": standard error empty
    };
    const Case cases[] = {
        {{"-E", "-k", fits}, 0, ""},
        {{"-E", "-k", over}, 1, "the pass phrase is longer than 1000 bytes"},
        {{"-e", "-k", over}, 0, "only the first 8 bytes of the pass phrase count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args[2].size()));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {dir.path("in"), dir.path("out")});
        const Result r = clitest::quillok(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.message[0] == '\0') {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
        EXPECT_EQ(clitest::exists(dir.path("out")), c.status == 0);
        unlink(dir.path("out").c_str());
    }
    // A file made under a longer phrase (by openssl here) still opens.
    const std::string plain = clitest::plain_vector(100);
    clitest::write_file(dir.path("enc"),
                        clitest::openssl_encrypt(false, clitest::extended_key_hex(over), plain));
    const Result r = clitest::quillok({"-D", "-k", over, dir.path("enc"), dir.path("dec")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: the pass phrase is longer than 1000 bytes"), std::string::npos)
        << r.err;
    EXPECT_TRUE(clitest::read_file(dir.path("dec")) == plain);
}

// A line typed at the terminal longer than any phrase is refused, and the
// rest of it is read and dropped: the shell that gets the terminal back
// reads the next line, not the tail of the phrase.
TEST(TerminalPhrase, TheRestOfAnOverLongLineIsDropped) {
    clitest::TempDir dir;
    clitest::write_file(dir.path("in"), "plain text");
    e2e::PtyTerm t({"sh", "-c", "\"$0\" -E \"$1\" \"$2\"; IFS= read -r rest; echo \"rest=[$rest]\"",
                    clitest::exe(), dir.path("in"), dir.path("out")});
    ASSERT_TRUE(e2e::shows(t, "Pass phrase: "));
    t.send(std::string(1500, 'x') + "TAIL_OF_THE_PHRASE\r");
    ASSERT_TRUE(e2e::shows(t, "longer than 1024 characters")) << t.dump();
    t.send("after\r");
    ASSERT_TRUE(e2e::exits_with(t, 0));
    EXPECT_TRUE(t.has_text("rest=[after]")) << t.dump();
    EXPECT_FALSE(t.has_text("TAIL_OF_THE_PHRASE")) << t.dump();
    EXPECT_FALSE(clitest::exists(dir.path("out")));
}

// The line of a second name comes after the line of the first, whatever
// the jobs.
TEST(SetLines, ASecondNameIsToldAfterTheFirst) {
    Scene s;
    s.add("f1", settest::content(3u << 20, 1));
    const std::string f1 = s.root + "/f1";
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        const char* op = std::string(jobs) == "1" ? "-e" : "-d";
        const Result r =
            s.quillok({op, "-k", kPhrase, "--jobs", jobs, "-i", f1, f1, s.root + "/./f1"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string done = f1 + (op[1] == 'e' ? ": encrypted\n" : ": decrypted\n");
        const std::size_t first = r.err.find(done);
        ASSERT_NE(first, std::string::npos) << r.err;
        EXPECT_NE(r.err.find(f1 + ": skipped: the same file as " + f1, first), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(s.root + "/./f1: skipped: the same file as " + f1, first),
                  std::string::npos)
            << r.err;
    }
}

// A set that SIGTERM or SIGINT ends says on standard error, even with -q,
// how many files were done, failed, stopped and not begun, and ends by the
// signal; the counts add up to the set and match the files.
TEST(SetLines, ASignalEndsTheSetWithASummary) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Scene s;
        constexpr unsigned kFiles = 16;
        for (unsigned i = 0; i < kFiles; ++i)
            s.add("f" + std::to_string(i), settest::content((4u << 20) + i, i));
        clitest::Child run(s.command({"-e", "-k", kPhrase, "-q", "--jobs", "2", "-ri", s.root}));
        // A file under way: its temporary file is there.
        ASSERT_TRUE(run.until([&] { return !s.temp_files().empty(); })) << run.err();
        ASSERT_EQ(kill(run.pid(), sig), 0);
        const Result r = run.finish();
        EXPECT_EQ(r.status, 128 + sig) << r.err;
        static const std::regex line(
            R"(^quillok: interrupted: (\d+) files? encrypted, 0 skipped, 0 failed(, (\d+) stopped and left as (it was|they were))?, (\d+) not begun\n$)");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.err, m, line)) << r.err;
        const long done = std::stol(m[1]);
        const long stopped = m[3].matched ? std::stol(m[3]) : 0;
        const long not_begun = std::stol(m[5]);
        EXPECT_EQ(done + stopped + not_begun, static_cast<long>(kFiles)) << r.err;
        long whole = 0;
        for (const auto& [path, plain] : s.files) {
            const std::string now = clitest::read_file(path);
            if (settest::whole_encryption(now, plain)) {
                ++whole;
            } else {
                EXPECT_TRUE(now == plain) << path;
            }
        }
        EXPECT_EQ(whole, done);
        EXPECT_TRUE(s.temp_files().empty());
    }
}

// A run short of descriptors says so, not that no directory can take its
// temporary file: under each limit from 4 descriptors (the standard three
// and the file) to where all goes well, the run is done or fails for want
// of descriptors, and the file is its plain text or its encryption.
// Limits up to 16 leave room for descriptors that the test's runner
// passes on.
TEST(InPlaceRun, OutOfDescriptorsIsToldAsSuch) {
    Scene s;
    bool short_of_them = false, done = false;
    for (int limit = 4; limit <= 16; ++limit) {
        SCOPED_TRACE(limit);
        s.add("f", "plain text");
        clitest::Command c = s.command({});
        c.argv = {"sh", "-c",
                  "ulimit -n " + std::to_string(limit) + " && exec \"$0\" -e -k Secret1 -i \"$1\"",
                  clitest::exe(), s.root + "/f"};
        const Result r = clitest::run(c);
        EXPECT_EQ(r.err.find("set TMP"), std::string::npos) << r.err;
        EXPECT_TRUE(s.temp_files().empty());
        // So few that the program's libraries could not be loaded (the
        // test's own runner may leave a descriptor more open): nothing ran.
        if (r.err.find("error while loading shared libraries") != std::string::npos) {
            EXPECT_EQ(clitest::read_file(s.root + "/f"), "plain text");
            continue;
        }
        if (r.status == 0) {
            done = true;
            EXPECT_TRUE(settest::whole_encryption(clitest::read_file(s.root + "/f"), "plain text"));
        } else {
            EXPECT_NE(r.err.find("Too many open files"), std::string::npos) << r.err;
            EXPECT_EQ(clitest::read_file(s.root + "/f"), "plain text");
            short_of_them =
                short_of_them || r.err.find("/f: Too many open files") != std::string::npos;
        }
    }
    EXPECT_TRUE(short_of_them);
    EXPECT_TRUE(done);
}

// A missing directory of OUTPUT is one line, as the shell's > says it.
TEST(Output, InAMissingDirectoryIsOneLine) {
    clitest::TempDir dir;
    clitest::write_file(dir.path("in"), "plain text");
    const Result r = clitest::quillok({"-e", "-k", kPhrase, dir.path("in"), dir.path("no/out")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "quillok: " + dir.path("no/out") + ": No such file or directory\n");
}

} // namespace
