// The command line as a script writer and as an attacker on a shared
// machine would try it, through the real executable: OUTPUT names what the
// shell's > would write (descriptor names, process substitution, appending),
// planted links, pipes and files in sticky directories are refused, no file
// lands on a closed standard descriptor or on the pass phrase's, -i takes
// each file once, an existing OUTPUT keeps its inode and owner, pass
// phrases with a NUL byte or without an end are refused, and an engine
// without memory fails cleanly. Each row leaves no temporary file behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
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
constexpr char kOld[] = "what was there before\n";
constexpr int kPlainLength = 20000; // three chunks of the engine

// A row's files: INPUT p.txt (the plain text), its encryption enc, a
// directory for the in-place temporary files (TMP), and a sticky
// directory that all may write, as /tmp is.
struct Scene {
    clitest::TempDir dir;
    std::string plain = clitest::plain_vector(kPlainLength);
    std::string tmp = dir.path("tmp");
    std::string sticky = dir.path("sticky");

    Scene() {
        clitest::write_file(dir.path("p.txt"), plain);
        mkdir(tmp.c_str(), 0777);
        chmod(tmp.c_str(), 0777);
        mkdir(sticky.c_str(), 0777);
        chmod(sticky.c_str(), 01777);
        const Result r = quillok({"-e", "-k", kPhrase, "p.txt", "enc"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    std::string path(const std::string& name) const { return dir.path(name); }

    // The program in the scene's directory, with TMP set.
    Result quillok(std::vector<std::string> args, clitest::Command c = {}) const {
        c.argv = {clitest::exe()};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        return run(c);
    }
    // A shell script in the scene's directory, "$Q" the program.
    Result script(const std::string& text, const char* shell = "sh") const {
        return run({.argv = {shell, "-c", text}});
    }
    Result run(clitest::Command c) const {
        c.cwd = dir.dir();
        c.env.push_back("TMP=" + tmp);
        c.env.push_back("Q=" + clitest::exe());
        return clitest::run(c);
    }
    // Whether bytes are the encryption of the plain text under kPhrase.
    bool is_cipher(const std::string& bytes) const {
        return clitest::openssl_decrypt(false, clitest::short_key_hex(kPhrase), bytes) == plain;
    }
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool is_link(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A field of /proc/PID/stat after the command's name: 3 the state, 7 the
// terminal's device number. "" when the process is gone.
std::string stat_field(pid_t pid, int field) {
    const std::string text = clitest::read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return "";
    std::istringstream rest(text.substr(close + 2));
    std::string value;
    for (int i = 3; i <= field && rest >> value; ++i) {
    }
    return value;
}

// The process's VmSize in kB, read while it waits.
long vm_size_kb(pid_t pid) {
    const std::string text = clitest::read_file("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = text.find("VmSize:");
    return at == std::string::npos ? -1 : std::stol(text.substr(at + 7));
}

// Until a reader has the FIFO open (or is opening it): then a writer's
// non-blocking open succeeds. Its descriptor, or -1 on a timeout.
int writer_when_read(clitest::Child& child, const std::string& fifo) {
    int fd = -1;
    child.until([&] {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;
    });
    return fd;
}

constexpr std::size_t kBig = 16 * 256 * 1024; // one chunk for each of 16 workers

// Makes big (kBig bytes) and out (kOld), and gives the address space in kB
// of a run of --threads 16 that has all it needs but the engine's ring: it
// has opened INPUT, a FIFO, and cannot get past opening OUTPUT, a FIFO that
// nobody reads, which comes before the ring.
long waiting_vm_kb(const Scene& s) {
    clitest::write_file(s.path("big"), std::string(kBig, 'x'));
    clitest::write_file(s.path("out"), kOld);
    if (mkfifo(s.path("fifo").c_str(), 0600) != 0 || mkfifo(s.path("sink").c_str(), 0600) != 0)
        return -1;
    clitest::Child waiting(
        {.argv = {clitest::exe(), "-e", "-b", "-k", kPhrase, "--threads", "16", "fifo", "sink"},
         .env = {"TMP=" + s.tmp},
         .cwd = s.dir.dir()});
    const int fd = writer_when_read(waiting, s.path("fifo"));
    if (fd < 0) return -1;
    // INPUT open is not yet the wait: the run may still be on its way to
    // the open of OUTPUT, and what it allocates there would be missing.
    if (!waiting.until([&] { return clitest::asleep_in_open(waiting.pid()); })) {
        close(fd);
        return -1;
    }
    const long kb = vm_size_kb(waiting.pid());
    close(fd);
    return kb; // the run, still waiting for a reader of sink, is killed here
}

struct Row {
    const char* name;
    const char* item; // the fault it shows
    bool two_users;   // root and nobody: needs root (setpriv)
    std::function<void(const Scene&)> body;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name << " (" << r.item << ")";
}

// Plants a name in the sticky directory as user nobody.
void as_nobody(const Scene& s, std::vector<std::string> argv) {
    const Result r = clitest::run({.argv = qtest::as_nobody(std::move(argv)), .cwd = s.sticky});
    ASSERT_EQ(r.status, 0) << r.err;
}

const Row kRows[] = {
    // 1: descriptor names write to the descriptor, never rename over it.
    {"DevStdoutToAPipe", "/dev/stdout to a pipe gets the whole result, stays a link", false,
     [](const Scene& s) {
         const Result r = s.quillok({"-e", "-k", kPhrase, "p.txt", "/dev/stdout"});
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_TRUE(s.is_cipher(r.out)) << r.out.size() << " bytes";
         EXPECT_TRUE(is_link("/dev/stdout"));
     }},
    {"DevStdoutAsNobody", "/dev/stdout for an unprivileged user", false,
     [](const Scene& s) {
         const Result r = s.run({.argv = qtest::as_nobody({clitest::exe(), "-e", "-k", kPhrase,
                                                           "p.txt", "/dev/stdout"})});
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_TRUE(s.is_cipher(r.out));
     }},
    {"HeaderAndTrailer", "/dev/stdout into a file keeps what is around it", false,
     [](const Scene& s) {
         const Result r = s.script(
             "{ echo header; \"$Q\" -e -k Secret1 p.txt /dev/stdout; echo trailer; } > combo");
         EXPECT_EQ(r.status, 0) << r.err;
         const std::string combo = clitest::read_file(s.path("combo"));
         ASSERT_TRUE(combo.starts_with("header\n")) << combo.substr(0, 16);
         ASSERT_TRUE(combo.ends_with("trailer\n"));
         EXPECT_TRUE(s.is_cipher(combo.substr(7, combo.size() - 7 - 8)));
     }},
    {"AppendToALog", "/dev/stdout opened to append appends", false,
     [](const Scene& s) {
         clitest::write_file(s.path("app.log"), kOld);
         const Result r = s.script("\"$Q\" -d -k Secret1 enc /dev/stdout >> app.log");
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_TRUE(clitest::read_file(s.path("app.log")) == kOld + s.plain);
     }},
    {"DevFdN", "/dev/fd/N writes to descriptor N", false,
     [](const Scene& s) {
         const Result r = s.script("\"$Q\" -e -k Secret1 p.txt /dev/fd/3 3> out3");
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_TRUE(s.is_cipher(clitest::read_file(s.path("out3"))));
     }},
    {"ProcSelfFdN", "/proc/self/fd/N writes to descriptor N", false,
     [](const Scene& s) {
         const Result r = s.script("\"$Q\" -e -k Secret1 p.txt /proc/self/fd/4 4> out4");
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_TRUE(s.is_cipher(clitest::read_file(s.path("out4"))));
     }},
    {"ProcessSubstitution", ">(cmd) gets the whole result", false,
     [](const Scene& s) {
         const Result r =
             s.script("\"$Q\" -e -k Secret1 p.txt >(cat > sub) || exit; wait $!", "bash");
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_TRUE(s.is_cipher(clitest::read_file(s.path("sub"))));
     }},
    // 2: a link planted by another user in a sticky directory.
    {"PlantedLinkInStickyDirectory", "a link planted by nobody is not followed", true,
     [](const Scene& s) {
         clitest::write_file(s.path("important.txt"), kOld);
         as_nobody(s, {"ln", "-s", s.path("important.txt"), "out.des"});
         const Result r = s.quillok({"-e", "-k", kPhrase, "p.txt", "sticky/out.des"});
         EXPECT_EQ(r.status, 3) << r.err;
         EXPECT_TRUE(contains(r.err, "sticky directory")) << r.err;
         EXPECT_EQ(clitest::read_file(s.path("important.txt")), kOld);
         EXPECT_TRUE(is_link(s.sticky + "/out.des"));
     }},
    // The same rule for a link to a directory on OUTPUT's way: the file
    // it leads to is the user's own, the link is not.
    {"PlantedDirectoryLinkInStickyDirectory", "a directory link planted by nobody is not followed",
     true,
     [](const Scene& s) {
         ASSERT_EQ(mkdir(s.path("own").c_str(), 0700), 0);
         clitest::write_file(s.path("own/victim"), kOld);
         as_nobody(s, {"ln", "-s", s.path("own"), "dirlink"});
         for (const char* out : {"sticky/dirlink/victim", "sticky/dirlink/new"}) {
             const Result r = s.quillok({"-e", "-k", kPhrase, "p.txt", out});
             EXPECT_EQ(r.status, 3) << r.err;
             EXPECT_TRUE(contains(r.err, "sticky/dirlink: belongs to another user")) << r.err;
         }
         EXPECT_EQ(clitest::read_file(s.path("own/victim")), kOld);
         EXPECT_FALSE(clitest::exists(s.path("own/new")));
         // Through a link of the user's own, the same file is written.
         ASSERT_EQ(symlink(s.path("own").c_str(), (s.sticky + "/mine").c_str()), 0);
         const Result r = s.quillok({"-e", "-k", kPhrase, "p.txt", "sticky/mine/victim"});
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_TRUE(s.is_cipher(clitest::read_file(s.path("own/victim"))));
     }},
    {"OwnLinkInStickyDirectory", "the user's own link there is followed, the link kept", false,
     [](const Scene& s) {
         clitest::write_file(s.path("mine.txt"), kOld);
         ASSERT_EQ(symlink(s.path("mine.txt").c_str(), (s.sticky + "/out.des").c_str()), 0);
         const Result r = s.quillok({"-e", "-k", kPhrase, "p.txt", "sticky/out.des"});
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_TRUE(s.is_cipher(clitest::read_file(s.path("mine.txt"))));
         EXPECT_TRUE(is_link(s.sticky + "/out.des"));
     }},
    {"DanglingLink", "a link that leads nowhere is refused, nothing made", false,
     [](const Scene& s) {
         ASSERT_EQ(symlink(s.path("nowhere").c_str(), s.path("dangling").c_str()), 0);
         const Result r = s.quillok({"-e", "-k", kPhrase, "p.txt", "dangling"});
         EXPECT_EQ(r.status, 3) << r.err;
         EXPECT_TRUE(contains(r.err, "leads nowhere")) << r.err;
         EXPECT_FALSE(clitest::exists(s.path("nowhere")));
         EXPECT_TRUE(is_link(s.path("dangling")));
     }},
    // 3: a named pipe or file planted the same way.
    {"PlantedFifoInStickyDirectory", "a FIFO planted by nobody gets nothing, no hang", true,
     [](const Scene& s) {
         as_nobody(s, {"mkfifo", "-m", "0622", "plain.txt"});
         const Result r = s.quillok({"-d", "-k", kPhrase, "enc", "sticky/plain.txt"});
         EXPECT_EQ(r.status, 3) << r.err;
         EXPECT_TRUE(contains(r.err, "sticky directory")) << r.err;
     }},
    {"PlantedFileInStickyDirectory", "a file planted by nobody is not written", true,
     [](const Scene& s) {
         as_nobody(s, {"sh", "-c", "umask 0; echo planted > plain.txt"});
         const Result r = s.quillok({"-d", "-k", kPhrase, "enc", "sticky/plain.txt"});
         EXPECT_EQ(r.status, 3) << r.err;
         EXPECT_EQ(clitest::read_file(s.sticky + "/plain.txt"), "planted\n");
     }},
    // 4: descriptors that are not open.
    {"PassFdNotOpen", "--pass-fd of a closed descriptor, before INPUT takes it", false,
     [](const Scene& s) {
         // Closed, 3 is the number that the open of INPUT would take.
         const Result r = s.script("\"$Q\" -e --pass-fd 3 p.txt out 3<&-");
         EXPECT_EQ(r.status, 2) << r.err;
         EXPECT_TRUE(contains(r.err, "file descriptor 3: Bad file descriptor")) << r.err;
         EXPECT_FALSE(clitest::exists(s.path("out")));
     }},
    {"PassFdNotOpenInPlace", "the same with -i: the file keeps its first line", false,
     [](const Scene& s) {
         const Result r = s.script("\"$Q\" -e --pass-fd 3 -i p.txt 3<&-");
         EXPECT_EQ(r.status, 2) << r.err;
         EXPECT_TRUE(clitest::read_file(s.path("p.txt")) == s.plain);
     }},
    {"PassFdZeroClosed", "--pass-fd 0 with standard input closed", false,
     [](const Scene& s) {
         const Result r = s.script("\"$Q\" -e --pass-fd 0 p.txt out <&-");
         EXPECT_EQ(r.status, 2) << r.err;
         EXPECT_TRUE(contains(r.err, "file descriptor 0")) << r.err;
         EXPECT_FALSE(clitest::exists(s.path("out")));
     }},
    {"StdoutClosed", "a closed standard output is an output error", false,
     [](const Scene& s) {
         const Result r = s.script("\"$Q\" -e -k Secret1 p.txt >&-");
         EXPECT_EQ(r.status, 3) << r.err;
         EXPECT_TRUE(contains(r.err, "standard output: is closed")) << r.err;
     }},
    {"StdoutClosedOutputNamed", "INPUT does not land on a closed standard output", false,
     [](const Scene& s) {
         const Result r = s.script("\"$Q\" -e -k Secret1 p.txt out >&-");
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_TRUE(s.is_cipher(clitest::read_file(s.path("out"))));
     }},
    {"PassFdIsOutput", "the pass phrase's descriptor is not OUTPUT's", false,
     [](const Scene& s) {
         const Result r = s.script("\"$Q\" -e --pass-fd 3 p.txt /dev/fd/3 3<> out3");
         EXPECT_EQ(r.status, 1) << r.err;
         EXPECT_TRUE(contains(r.err, "--pass-fd")) << r.err;
     }},
    {"PassFdIsInput", "the pass phrase's descriptor is not INPUT's, by number or by pipe", false,
     [](const Scene& s) {
         for (const char* cmd :
              {"printf 'Secret1\\n' | \"$Q\" -e --pass-fd 0 - out",
               "printf 'Secret1\\n' | \"$Q\" -e --pass-fd 3 /dev/fd/3 out 3<&0"}) {
             const Result r = s.script(cmd);
             EXPECT_EQ(r.status, 1) << cmd << ": " << r.err;
             EXPECT_TRUE(contains(r.err, "is the descriptor of --pass-fd too")) << r.err;
             EXPECT_FALSE(clitest::exists(s.path("out"))) << cmd;
         }
     }},
    // 5: one file twice, and what an existing OUTPUT keeps.
    {"InPlaceSameNameTwice", "-i f f encrypts once", false,
     [](const Scene& s) {
         const Result r = s.quillok({"-e", "-k", kPhrase, "-i", "p.txt", "p.txt", "./p.txt"});
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_TRUE(contains(r.err, "./p.txt: skipped")) << r.err;
         EXPECT_TRUE(s.is_cipher(clitest::read_file(s.path("p.txt"))));
     }},
    {"InPlaceTwoNamesOfOneFile", "-i with a hard link encrypts once", false,
     [](const Scene& s) {
         ASSERT_EQ(link(s.path("p.txt").c_str(), s.path("hard").c_str()), 0);
         const Result r = s.quillok({"-e", "-k", kPhrase, "-i", "p.txt", "hard"});
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_TRUE(contains(r.err, "hard: skipped: the same file as p.txt")) << r.err;
         EXPECT_TRUE(s.is_cipher(clitest::read_file(s.path("hard"))));
     }},
    {"OutputOfNobodyReplacedByRoot", "keeps its owner, mode, inode and hard links", true,
     [](const Scene& s) {
         const std::string out = s.path("theirs");
         clitest::write_file(out, kOld);
         qtest::chown_to_nobody(out);
         ASSERT_EQ(chmod(out.c_str(), 0640), 0);
         ASSERT_EQ(link(out.c_str(), s.path("theirs2").c_str()), 0);
         struct stat before {
         }, after{};
         ASSERT_EQ(stat(out.c_str(), &before), 0);
         const Result r = s.quillok({"-e", "-k", kPhrase, "p.txt", "theirs"});
         EXPECT_EQ(r.status, 0) << r.err;
         ASSERT_EQ(stat(out.c_str(), &after), 0);
         EXPECT_EQ(after.st_ino, before.st_ino);
         EXPECT_EQ(after.st_uid, before.st_uid);
         EXPECT_EQ(after.st_gid, before.st_gid);
         EXPECT_EQ(after.st_mode, before.st_mode);
         EXPECT_TRUE(s.is_cipher(clitest::read_file(s.path("theirs2"))));
     }},
    {"OutputInADirectoryNotWritable", "a writable file there is written, as > writes it", false,
     [](const Scene& s) {
         const std::string locked = s.path("locked");
         mkdir(locked.c_str(), 0777);
         clitest::write_file(locked + "/out", kOld);
         qtest::chown_to_nobody(locked + "/out");
         ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
         const Result r = s.run({.argv = qtest::as_nobody({clitest::exe(), "-e", "-k", kPhrase,
                                                           "p.txt", "locked/out"})});
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_TRUE(s.is_cipher(clitest::read_file(locked + "/out")));
     }},
    {"OutputWriteOnly", "a file that may be written but not read is written, as > writes it", false,
     [](const Scene& s) {
         const std::string out = s.path("wo");
         clitest::write_file(out, kOld);
         qtest::chown_to_nobody(out);
         ASSERT_EQ(chmod(out.c_str(), 0200), 0);
         const Result r = s.run(
             {.argv = qtest::as_nobody({clitest::exe(), "-e", "-k", kPhrase, "p.txt", "wo"})});
         EXPECT_EQ(r.status, 0) << r.err;
         ASSERT_EQ(chmod(out.c_str(), 0600), 0);
         EXPECT_TRUE(s.is_cipher(clitest::read_file(out)));
     }},
    // 6: pass phrases that a C string would cut or that never end.
    {"NulInPassFile", "a NUL byte is refused, not taken as the end", false,
     [](const Scene& s) {
         clitest::write_file(s.path("pw"), std::string("\0x\n", 3));
         const Result r = s.quillok({"-e", "--pass-file", "pw", "p.txt", "out"});
         EXPECT_EQ(r.status, 1) << r.err;
         EXPECT_TRUE(contains(r.err, "NUL byte")) << r.err;
         EXPECT_FALSE(clitest::exists(s.path("out")));
     }},
    {"NulInPassFd", "the same on a descriptor", false,
     [](const Scene& s) {
         const Result r = s.quillok({"-e", "--pass-fd", "5", "p.txt", "out"},
                                    {.fds = {{5, std::string("ab\0cd\n", 6)}}});
         EXPECT_EQ(r.status, 1) << r.err;
         EXPECT_TRUE(contains(r.err, "NUL byte")) << r.err;
         EXPECT_FALSE(clitest::exists(s.path("out")));
     }},
    {"PassFileDevZero", "a source without a line end ends the reading", false,
     [](const Scene& s) {
         const Result r = s.quillok({"-e", "--pass-file", "/dev/zero", "p.txt", "out"});
         EXPECT_EQ(r.status, 1) << r.err;
         EXPECT_FALSE(clitest::exists(s.path("out")));
     }},
    {"PassFileWithoutLineEndTooLong", "read to the limit plus one, then refused", false,
     [](const Scene& s) {
         const Result r = s.script("yes x | tr -d '\\n' | \"$Q\" -e --pass-fd 0 -i p.txt");
         EXPECT_EQ(r.status, 1) << r.err;
         EXPECT_TRUE(contains(r.err, "longer than 1024")) << r.err;
         EXPECT_TRUE(clitest::read_file(s.path("p.txt")) == s.plain);
     }},
    {"KeyLeavesTheProcessListBeforeInputOpens", "-k while INPUT, a FIFO, blocks the open", false,
     [](const Scene& s) {
         ASSERT_EQ(mkfifo(s.path("fifo").c_str(), 0600), 0);
         clitest::Command c{.argv = {clitest::exe(), "-e", "-k", kPhrase, "fifo", "out"},
                            .env = {"TMP=" + s.tmp},
                            .cwd = s.dir.dir()};
         clitest::Child child(c);
         // The run sleeps first in the open of INPUT, which waits for a
         // writer: from its start to there it never waits.
         const std::string proc_cmdline = "/proc/" + std::to_string(child.pid()) + "/cmdline";
         ASSERT_TRUE(child.until([&] {
             return contains(clitest::read_file(proc_cmdline), "fifo") &&
                    clitest::asleep_in_open(child.pid());
         })) << "the run never waited for INPUT";
         EXPECT_FALSE(contains(clitest::read_file(proc_cmdline), kPhrase));
         const int fd = writer_when_read(child, s.path("fifo"));
         ASSERT_GE(fd, 0);
         (void)fcntl(fd, F_SETFL, 0);
         EXPECT_EQ(write(fd, s.plain.data(), s.plain.size()), static_cast<ssize_t>(s.plain.size()));
         close(fd);
         const Result r = child.finish();
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_TRUE(s.is_cipher(clitest::read_file(s.path("out"))));
     }},
    {"EchoOffAgainAfterSigcont", "the terminal prompt after a stop and a continue", false,
     [](const Scene& s) {
         e2e::PtyTerm t({clitest::exe(), "-e", s.path("p.txt"), s.path("out")});
         ASSERT_TRUE(e2e::shows(t, "Pass phrase: "));
         ASSERT_EQ(kill(t.pid(), SIGSTOP), 0);
         ASSERT_TRUE(t.wait_for([&] { return stat_field(t.pid(), 3) == "T"; }));
         // As a shell does when it takes the terminal back: echo on.
         const auto dev = static_cast<dev_t>(std::stoul(stat_field(t.pid(), 7)));
         ASSERT_EQ(major(dev), 136u) << "not a pseudo-terminal";
         const std::string pts = "/dev/pts/" + std::to_string(minor(dev));
         const int tty = open(pts.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
         ASSERT_GE(tty, 0) << pts;
         struct termios tio {};
         ASSERT_EQ(tcgetattr(tty, &tio), 0);
         tio.c_lflag |= ECHO;
         ASSERT_EQ(tcsetattr(tty, TCSANOW, &tio), 0);
         ASSERT_EQ(kill(t.pid(), SIGCONT), 0);
         EXPECT_TRUE(
             t.wait_for([&] { return tcgetattr(tty, &tio) == 0 && (tio.c_lflag & ECHO) == 0; }));
         close(tty);
         t.send(std::string(kPhrase) + "\r");
         ASSERT_TRUE(e2e::shows(t, "Pass phrase again: "));
         t.send(std::string(kPhrase) + "\r");
         EXPECT_TRUE(e2e::exits_with(t, 0));
         EXPECT_FALSE(t.has_text(kPhrase)) << t.dump();
     }},
    // 7: an engine that cannot get its buffers. The run's address space is
    // limited to what it holds while it waits for INPUT, and a little more;
    // the ring of 16 workers takes 17 MB.
    {"EngineWithoutMemory", "exit 3 with the file named, nothing left", false,
     [](const Scene& s) {
#if defined(__SANITIZE_ADDRESS__)
         GTEST_SKIP() << "the sanitizers' shadow memory cannot run under an address space limit";
#endif
         const long base = waiting_vm_kb(s);
         ASSERT_GT(base, 0);
         const std::string limit = "--as=" + std::to_string((base + 4096) * 1024);
         for (const bool in_place : {false, true}) {
             std::vector<std::string> argv = {"prlimit", limit,   clitest::exe(), "-e", "-b",
                                              "-k",      kPhrase, "--threads",    "256"};
             if (in_place)
                 argv.insert(argv.end(), {"-i", "big"});
             else
                 argv.insert(argv.end(), {"big", "out"});
             const Result r = s.run({.argv = argv});
             EXPECT_EQ(r.status, 3) << limit << "\n" << r.err;
             EXPECT_TRUE(contains(r.err, "big: Cannot allocate memory")) << r.err;
         }
         EXPECT_EQ(clitest::read_file(s.path("out")), kOld);
         EXPECT_TRUE(clitest::read_file(s.path("big")) == std::string(kBig, 'x'));
     }},
    // 256 threads asked for are capped: on a pipe, which does not tell its
    // length, their ring of a megabyte each would not fit in 200 MB, the capped one (four chunks a
    // core, 16 cores at
    // least) does on any machine of fewer than 190 cores; threads that
    // cannot be had are done without.
    {"ThreadsCapped", "--threads 256 on a pipe within 200 MB more than a waiting run", false,
     [](const Scene& s) {
#if defined(__SANITIZE_ADDRESS__)
         GTEST_SKIP() << "the sanitizers' shadow memory cannot run under an address space limit";
#endif
         const long base = waiting_vm_kb(s);
         ASSERT_GT(base, 0);
         const std::string limit = "--as=" + std::to_string((base + 200 * 1024) * 1024);
         const Result r = s.run({.argv = {"prlimit", limit, clitest::exe(), "-e", "-b", "-k",
                                          kPhrase, "--threads", "256", "-", "out"},
                                 .stdin_pipe = true,
                                 .input = std::string(kBig, 'x')});
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_TRUE(clitest::openssl_decrypt(true, clitest::short_key_hex(kPhrase),
                                              clitest::read_file(s.path("out"))) ==
                     std::string(kBig, 'x'));
     }},
};

class Hostile : public ::testing::TestWithParam<Row> {};

TEST_P(Hostile, HasItsOutcomeAndLeavesNothing) {
    const Row& row = GetParam();
    if (row.two_users && !qtest::running_as_root())
        GTEST_SKIP() << "needs root: the other user is made with setpriv";
    const Scene s;
    row.body(s);
    for (const std::string& d : {s.dir.dir(), s.tmp, s.sticky}) {
        EXPECT_TRUE(clitest::names_starting(d, ".quillok-").empty()) << d;
        EXPECT_TRUE(clitest::names_starting(d, "TMP").empty()) << d;
    }
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, Hostile, ::testing::ValuesIn(kRows), row_name);

} // namespace
