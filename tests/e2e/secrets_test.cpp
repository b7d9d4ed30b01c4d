// What another process, a crash, a hostile name or a hostile file can get
// from the real program and its command line: no memory read through
// /proc, no core file, no repeatable final block, no terminal control
// through standard error, no start-up that hangs on a file that is not a
// plain file, no settings file of another user taken and no link followed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/program.h"
#include "support/scratch_dir.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using e2e::Key;
using e2e::PtyTerm;
using qtest::in_dir;
using qtest::read_file;
using qtest::write_file;

constexpr char kPhrase[] = "secret12";

// Runs argv (argv[0] looked up in PATH) with standard error into err_path and the
// other two on /dev/null, in cwd when given; its exit status, or 128 + the
// signal it died of.
int run(const std::vector<std::string>& argv, const std::string& err_path,
        const std::string& cwd = "") {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDWR);
        if (err < 0 || null < 0 || (!cwd.empty() && chdir(cwd.c_str()) != 0)) _exit(126);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The first byte below 0x20 other than a line feed (and, where allowed,
// the carriage return that redraws a progress line), or nullopt.
std::optional<std::size_t> control_byte(const std::string& s, bool allow_cr = false) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 && c != '\n' && !(allow_cr && c == '\r')) return i;
    }
    return std::nullopt;
}

// From the bar to "Are you sure?" for an encryption of name.
void to_confirmation(PtyTerm& t, const std::string& name) {
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    qtest::to_confirmation(t, "e", name, kPhrase);
}

// A program directory with a file of nobody's to encrypt, and the options
// that run the program there with the temporary file beside it.
struct NobodysRun {
    NobodysRun() {
        write_file(file, "a letter that only its writer may read\n");
        qtest::chown_to_nobody(file);
        options.set_env("TMP", d.dir);
    }
    qtest::ProgramDir d;
    std::string file = d.path("letter.txt");
    e2e::PtyOptions options = in_dir(d);
};

uid_t owner_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// The user that qtest::as_nobody runs a program as.
uid_t nobody_uid() {
    if (!qtest::running_as_root()) return getuid();
    const passwd* pw = getpwnam("nobody");
    return pw != nullptr ? pw->pw_uid : static_cast<uid_t>(-1);
}

// A "kB" line of the status of pid, or -1.
long status_kib(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
    return -1;
}

// The pid of the one child of pid (the program under strace), or -1.
pid_t child_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    long child = -1;
    return in >> child ? static_cast<pid_t>(child) : -1;
}

// While the pass phrase has been typed and the program waits at the
// confirmation, a process of the same user cannot open its memory: the
// program is not dumpable, so /proc/PID belongs to root. Under a tracer
// (strace, as the fault tests run it) it stays dumpable and its own.
TEST(Secrets, AtTheConfirmationNoOtherProcessOfTheUserReadsTheMemory) {
    NobodysRun r;
    PtyTerm t(qtest::as_nobody({r.d.exe}), r.options);
    to_confirmation(t, "letter.txt");
    const pid_t pid = t.pid();
    const std::string mem = "/proc/" + std::to_string(pid) + "/mem";
    const int opened = qtest::run_as_nobody([&] {
        const int fd = ::open(mem.c_str(), O_RDONLY);
        if (fd >= 0) {
            ::close(fd);
            return 1;
        }
        return errno == EACCES || errno == EPERM ? 0 : 2;
    });
    EXPECT_EQ(opened, 0) << "1: opened, 2: another error";
    EXPECT_EQ(owner_of(mem), 0u) << "not dumpable: the process's files are root's";
    // The pass phrase buffers and the key are on locked pages.
    EXPECT_GE(status_kib(pid, "VmLck:"), 12) << "three pages at least";
    t.send("n");
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::gone(t, "Are you sure?"));
    qtest::leave(t);

    // The same under strace: dumpable, its files the user's.
    const fs::path strace = "/usr/bin/strace";
    ASSERT_TRUE(fs::exists(strace)) << "make test installs strace";
    std::vector<std::string> argv = {strace.string(), "-f", "-o", "/dev/null", "-e", "trace=none"};
    for (const std::string& a : qtest::as_nobody({r.d.exe}))
        argv.push_back(a);
    // LeakSanitizer cannot run under a tracer: an ASan build leaves it out.
    e2e::PtyOptions o = r.options;
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.set_env("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0");
    PtyTerm traced(argv, o);
    ASSERT_TRUE(e2e::shows_at(traced, 2, 3, "Encrypt"));
    const pid_t program = child_of(traced.pid());
    ASSERT_GT(program, 0);
    EXPECT_EQ(owner_of("/proc/" + std::to_string(program) + "/mem"), nobody_uid());
    qtest::leave(traced);
}

// The core pattern of the machine for the test's lifetime: cores of a
// relative pattern land in the working directory, which is the scratch
// directory; any other pattern is set to one there where that may be done,
// and put back afterwards.
class CorePattern {
  public:
    explicit CorePattern(const std::string& dir) {
        std::ifstream in(kPath);
        std::getline(in, before_);
        if (!before_.empty() && before_[0] != '|' && before_.find('/') == std::string::npos) {
            usable_ = true;
            return;
        }
        std::ofstream out(kPath);
        out << dir << "/core.%p" << std::endl;
        usable_ = out.good();
        changed_ = usable_;
    }
    ~CorePattern() {
        if (changed_) std::ofstream(kPath) << before_ << std::endl;
    }
    bool usable() const { return usable_; }
    const std::string& before() const { return before_; }

  private:
    static constexpr const char* kPath = "/proc/sys/kernel/core_pattern";
    std::string before_;
    bool usable_ = false, changed_ = false;
};

// Core files in dir; removed once counted.
int take_cores(const std::string& dir) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("core", 0) == 0) {
            fs::remove(e.path());
            ++n;
        }
    return n;
}

// SIGSEGV at the confirmation, with the core limit as high as the shell
// allows, writes no core (which would hold the pass phrase).
TEST(Secrets, ACrashAtTheConfirmationWritesNoCore) {
    NobodysRun r;
    const CorePattern pattern(r.d.dir);
    if (!pattern.usable())
        GTEST_SKIP() << "the core pattern (" << pattern.before()
                     << ") leads outside this test and cannot be set here (needs root)";
    const std::string unlimited = "ulimit -c unlimited 2>/dev/null; ";
    // A control: the same user, directory and limit write a core.
    ASSERT_EQ(run(qtest::as_nobody({"/bin/sh", "-c", unlimited + "kill -SEGV $$"}),
                  r.d.path("control.txt"), r.d.dir),
              128 + SIGSEGV);
    if (take_cores(r.d.dir) == 0)
        GTEST_SKIP() << "no core is written here even without the program (core limit or "
                        "pattern: "
                     << pattern.before() << ")";

    PtyTerm t(qtest::as_nobody({"/bin/sh", "-c", unlimited + "exec \"$0\"", r.d.exe}), r.options);
    to_confirmation(t, "letter.txt");
    t.kill(SIGSEGV);
    EXPECT_NE(t.wait_exit(), -1);
    EXPECT_EQ(take_cores(r.d.dir), 0);
}

// One file encrypted twice with one key in the same second: the final
// blocks differ (their filler is not the time's), and both decrypt.
TEST(Secrets, TwoEncryptionsInOneSecondDifferInTheFinalBlock) {
    qtest::ScratchDir w{"quillok-filler"};
    const std::string exe = std::string(QUILLOK_BIN_DIR) + "/quillok";
    const std::string plain(16, 'p'); // a multiple of 8: a final block of filler alone
    write_file(w.path("plain"), plain);
    std::string one, two;
    bool same_second = false;
    // Runs that straddle a second are done again; each pair is a fresh try.
    for (int attempt = 0; attempt < 20 && !same_second; ++attempt) {
        const std::time_t before = std::time(nullptr);
        for (const char* out : {"one", "two"})
            ASSERT_EQ(run({exe, "-e", "-k", kPhrase, w.path("plain"), w.path(out)}, w.path("err")),
                      0)
                << read_file(w.path("err"));
        same_second = std::time(nullptr) == before;
    }
    ASSERT_TRUE(same_second) << "no two runs within one second in 20 tries";
    one = read_file(w.path("one"));
    two = read_file(w.path("two"));
    ASSERT_EQ(one.size(), 24u);
    ASSERT_EQ(two.size(), 24u);
    EXPECT_EQ(one.substr(0, 16), two.substr(0, 16)) << "the same blocks before the final one";
    EXPECT_NE(one.substr(16), two.substr(16)) << "the final blocks are the same";
    for (const char* in : {"one", "two"}) {
        ASSERT_EQ(run({exe, "-d", "-k", kPhrase, w.path(in), w.path(std::string(in) + ".plain")},
                      w.path("err")),
                  0)
            << read_file(w.path("err"));
        EXPECT_EQ(read_file(w.path(std::string(in) + ".plain")), plain) << in;
    }
}

// Where the locked-memory limit allows nothing, the command line still
// works and says once that the pass phrase and the key may reach the swap;
// where it allows the lock, it says nothing.
TEST(Secrets, ARefusedLockIsSaidOnceByTheCommandLine) {
    qtest::ScratchDir w{"quillok-lock"};
    const std::string exe = std::string(QUILLOK_BIN_DIR) + "/quillok";
    fs::permissions(w.dir(), fs::perms::all, fs::perm_options::add);
    write_file(w.path("plain"), "plain text\n");
    qtest::chown_to_nobody(w.path("plain"));
    const std::string warning = "memory cannot be locked";
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "ulimit -l 0" : "the usual limit");
        const std::string limit = refused ? "ulimit -l 0; " : "";
        const std::string err = w.path(refused ? "err-refused" : "err");
        ASSERT_EQ(run(qtest::as_nobody({"/bin/sh", "-c", limit + "exec \"$0\" \"$@\"", exe, "-e",
                                        "-k", kPhrase, w.path("plain"),
                                        w.path(refused ? "out-refused" : "out")}),
                      err, w.dir()),
                  0)
            << read_file(err);
        const std::string text = read_file(err);
        const std::size_t at = text.find(warning);
        EXPECT_EQ(at != std::string::npos, refused) << text;
        if (refused) {
            EXPECT_EQ(text.find(warning, at + 1), std::string::npos) << text;
        }
    }
    EXPECT_EQ(read_file(w.path("out")).size(), read_file(w.path("out-refused")).size());

    // A set: every job's copy of the key is refused its lock too, and the
    // line still comes once.
    std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -l 0; exec \"$0\" \"$@\"",
                                     exe,       "-e", "-k",
                                     kPhrase,   "-i", "--jobs=4"};
    for (const char* f : {"s1", "s2", "s3", "s4", "s5"}) {
        write_file(w.path(f), "plain text\n");
        qtest::chown_to_nobody(w.path(f));
        argv.push_back(w.path(f));
    }
    const std::string err = w.path("err-set");
    ASSERT_EQ(run(qtest::as_nobody(argv), err, w.dir()), 0) << read_file(err);
    const std::string text = read_file(err);
    const std::size_t at = text.find(warning);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(warning, at + 1), std::string::npos) << text;
}

// A name that would set the title, clear the screen, write the clipboard
// and go back to the start of the line, were it printed as it stands.
const std::string kHostile = "evil\x1b]0;pwned\a\x1b[2J\x1b]52;c;aGk=\a\rX";

TEST(Secrets, HostileNamesReachStandardErrorQuoted) {
    qtest::ScratchDir w{"quillok-names"};
    const std::string exe = std::string(QUILLOK_BIN_DIR) + "/quillok";
    const std::string err = w.path("err");
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        int status;
        bool progress; // a progress line redraws itself with a carriage return
    };
    write_file(w.path(kHostile), "to be encrypted in place\n");
    const Case cases[] = {
        {"a missing input", {exe, "-d", "-k", "x", w.path(kHostile + "-missing")}, 2, false},
        {"an unknown option", {exe, "-e", "--" + kHostile}, 1, false},
        {"the -i line of a file done", {exe, "-e", "-k", "x", "-i", w.path(kHostile)}, 0, false},
        {"the --progress label",
         {exe, "-d", "-k", "x", "--progress", "-i", w.path(kHostile)},
         0,
         true},
        {"the file where -i stops",
         {exe, "-d", "-k", "x", "-i", w.path(kHostile + "-gone"), w.path(kHostile)},
         2,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.argv, err, w.dir()), c.status);
        const std::string text = read_file(err);
        EXPECT_NE(text.find("$'\\e'"), std::string::npos) << text;
        const auto at = control_byte(text, c.progress);
        EXPECT_FALSE(at.has_value()) << "byte " << *at << " of: " << text;
        EXPECT_EQ(text.find("\rX"), std::string::npos) << text;
    }

    // --version on a terminal names the settings file, whose path here
    // comes from XDG_CONFIG_HOME: quoted there too (the terminal turns each
    // line end into CR LF). Into a file it stays as it is, for scripts.
    {
        // Beside a program in a directory this user may not write there is
        // no settings file: the per-user one is named.
        qtest::ProgramDir d;
        ASSERT_EQ(chmod(d.dir.c_str(), 0555), 0);
        e2e::PtyOptions o;
        o.set_env("XDG_CONFIG_HOME", "/" + kHostile);
        PtyTerm t(qtest::as_nobody({d.exe, "--version"}), o);
        EXPECT_TRUE(e2e::exits_with(t, 0));
        chmod(d.dir.c_str(), 0755);
        const std::string text = t.output();
        EXPECT_NE(text.find("settings: '/evil'$'\\e'"), std::string::npos) << text;
        const auto at = control_byte(text, true);
        EXPECT_FALSE(at.has_value()) << "byte " << *at << " of: " << text;
        EXPECT_EQ(text.find("\rX"), std::string::npos) << text;
    }

    // The full-screen program: a directory of that name holds it, and its
    // missing help file is named on standard error after the screen goes.
    qtest::ProgramDir d;
    const std::string hostile_dir = d.path(kHostile);
    fs::create_directory(hostile_dir);
    fs::copy_file(d.exe, hostile_dir + "/quillok");
    e2e::PtyOptions o;
    o.cwd = hostile_dir;
    o.stderr_path = d.path("stderr.txt");
    PtyTerm t({hostile_dir + "/quillok"}, o);
    ASSERT_TRUE(e2e::shows(t, " Unable to open help file"));
    t.key(Key::Enter);
    EXPECT_TRUE(e2e::exits_with(t, 8));
    const std::string text = t.stderr_text();
    EXPECT_NE(text.find("$'\\e'"), std::string::npos) << text;
    const auto at = control_byte(text);
    EXPECT_FALSE(at.has_value()) << "byte " << *at << " of: " << text;
}

// What stands under the name of a start-up file and is not a plain file
// ends the start with its numbered error, at once: never an endless read
// (a link to /dev/zero), an open that waits (a FIFO) or seconds of
// scanning (a sparse file of 2 GiB).
TEST(Secrets, StartUpFilesThatAreNotPlainFilesEndTheStartAtOnce) {
    enum class File { Help, Settings };
    struct Case {
        const char* what;
        File file;
        void (*make)(const std::string& path);
    };
    const Case cases[] = {
        {"help: a link to /dev/zero", File::Help,
         [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
        {"help: a FIFO", File::Help, [](const std::string& p) { mkfifo(p.c_str(), 0600); }},
        {"help: a sparse file of 2 GiB", File::Help,
         [](const std::string& p) {
             const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
             EXPECT_EQ(ftruncate(fd, 2L << 30), 0);
             ::close(fd);
         }},
        {"settings: a FIFO", File::Settings, [](const std::string& p) { mkfifo(p.c_str(), 0600); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qtest::ProgramDir d;
        qtest::ScratchDir config{"quillok-xdg"};
        e2e::PtyOptions o = in_dir(d);
        o.set_env("XDG_CONFIG_HOME", config.dir());
        if (c.file == File::Help) {
            fs::remove(d.path("quillok.hlp"));
            c.make(d.path("quillok.hlp"));
        } else {
            // The one beside the program is passed over for not being a
            // plain file; the per-user one is the FIFO that the run meets.
            c.make(d.path("quillok.cfg"));
            fs::create_directories(config.path("quillok"));
            c.make(config.path("quillok/quillok.cfg"));
        }
        PtyTerm t({d.exe}, o);
        ASSERT_TRUE(e2e::shows(t, c.file == File::Help ? " Unable to open help file"
                                                       : " Could not access configuration"));
        t.key(Key::Enter);
        EXPECT_TRUE(e2e::exits_with(t, c.file == File::Help ? 8 : 1));
    }
}

// Settings planted beside the program by another user: a file open to all
// that asks for ECB, and a link to a file of the user who runs it. Neither
// is used; the per-user file is, and the link's target is untouched.
TEST(Secrets, PlantedSettingsBesideTheProgramAreNotUsed) {
    if (!qtest::running_as_root())
        GTEST_SKIP() << "needs root: only root makes files of another user";
    const std::string ecb = std::string("\x01\0\0\0\0\0\0\0\0\0", 10);
    const std::string notes = "the notes of the user who runs the program\n";
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link to the user's notes" : "a file of nobody, mode 0666");
        qtest::ProgramDir d;
        qtest::ScratchDir config{"quillok-xdg"};
        const std::string planted = d.path("quillok.cfg"), victim = d.path("notes.txt");
        write_file(victim, notes);
        ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
        if (link) {
            fs::create_symlink(victim, planted);
            const int nobody = static_cast<int>(nobody_uid());
            ASSERT_EQ(lchown(planted.c_str(), static_cast<uid_t>(nobody), static_cast<gid_t>(-1)),
                      0);
        } else {
            write_file(planted, ecb);
            qtest::chown_to_nobody(planted);
            ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
        }
        e2e::PtyOptions o = in_dir(d);
        o.set_env("XDG_CONFIG_HOME", config.dir());
        PtyTerm t({d.exe}, o);
        ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
        qtest::leave(t);
        EXPECT_EQ(read_file(config.path("quillok/quillok.cfg")), std::string(10, '\0'))
            << "the per-user file, new";
        EXPECT_EQ(read_file(victim), notes);
        struct stat st {};
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << std::oct << (st.st_mode & 07777);
        if (!link) {
            EXPECT_EQ(read_file(planted), ecb);
            ASSERT_EQ(stat(planted.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0666u) << std::oct << (st.st_mode & 07777);
        }
    }
}

} // namespace
