// process_file where the run ends: each fatal error with what it leaves on
// disk, the note that names the temporary file when it alone holds the
// result, and termination signals before and during the copy back. Every
// case runs in a child process (a death test) on a scripted display.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "crypt/process_fixture.h"

namespace {

namespace fs = std::filesystem;
using qtest::Bytes;
using qtest::ProcessTest;
using ::testing::ExitedWithCode;
using ::testing::KilledBySignal;

// Writes beyond n bytes of any file fail (EFBIG) from now on.
void limit_file_size(rlim_t n) {
    const rlimit lim{n, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &lim);
}

void no_core_files() {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

constexpr std::size_t kSize = 20000; // three chunks in the copy back
const std::string kPhrase = "pw";

class ProcessFailure : public ProcessTest {
  protected:
    void SetUp() override {
        ProcessTest::SetUp();
        plain = qtest::pattern_bytes(kSize);
        qtest::write_bytes(path("data"), plain);
    }

    // In the child: the keys of an encryption of `name` and an Enter for the
    // fatal error's pop-up; the kit's signal handling as the program has it.
    void child_encrypts(const std::string& name) {
        std::freopen("/dev/null", "w", stdout); // the farewell line
        kit::install_signal_handlers();
        Direction = 1;
        script_run(name, kPhrase, kPhrase);
        script().text("\r");
    }

    // Calls act once, on the first screen that shows text.
    void on_first_screen_showing(const std::string& text, std::function<void()> act) {
        backend.on_present = [text, act, done = false](const kit::VScreen& s) mutable {
            if (done || !qtest::screen_shows(s, text)) return;
            done = true;
            act();
        };
    }

    // The one temporary file in dir, "" when there is none or more.
    static std::string only_temp(const std::string& in) {
        const auto t = qtest::temp_files(in);
        return t.size() == 1 ? t[0] : "";
    }

    // The temporary file holds the whole encryption: a copy of it decrypts
    // to the plain content.
    void expect_whole_result_in(const std::string& temp) {
        ASSERT_FALSE(temp.empty());
        ASSERT_EQ(chmod(temp.c_str(), 0600), 0);
        EXPECT_EQ(fs::file_size(temp), 8 * (kSize / 8 + 1));
        fs::copy_file(temp, path("check"));
        run(0, "check", kPhrase);
        EXPECT_EQ(qtest::read_bytes(path("check")), plain);
    }

    std::string note_pattern() const {
        return "data was not written back whole; the whole result is in " + dir + "/TMP[0-9]+";
    }

    Bytes plain;
};

// Before anything is made: a file that cannot be opened for reading and
// writing ends with fatal error 3, one whose temporary file cannot be made
// with 4; no temporary file, and the file as it was.
TEST_F(ProcessFailure, NothingIsMadeWhenTheFileOrTheTemporaryFileCannotBeOpened) {
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0); // nobody may make files here
    ASSERT_EQ(chmod(path("data").c_str(), 0444), 0);
    ASSERT_EQ(mkdir(path("locked").c_str(), 0555), 0);
    ASSERT_EQ(symlink("data", path("link").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0666), 0);
    qtest::write_bytes(path("mine"), plain);
    qtest::chown_to_nobody(path("mine"));
    struct Case {
        const char* what;
        std::string name;
        bool as_nobody;
        std::string tmp; // "" = unset
        int code;
    };
    const Case cases[] = {
        {"a missing file", "nothere", false, "", 3},
        {"a read-only file", "data", true, "", 3},
        {"a symbolic link", "link", false, "", 3},
        {"a pipe", "fifo", false, "", 3},
        {"TMP an unwritable directory", "mine", true, path("locked"), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                if (c.as_nobody) qtest::become_nobody();
                if (!c.tmp.empty()) setenv("TMP", c.tmp.c_str(), 1);
                child_encrypts(c.name);
                process_file();
                std::_Exit(0);
            },
            ExitedWithCode(c.code), "");
        EXPECT_EQ(qtest::read_bytes(path("data")), plain);
        EXPECT_EQ(qtest::read_bytes(path("mine")), plain);
        EXPECT_FALSE(fs::exists(path("nothere")));
        EXPECT_TRUE(qtest::temp_files(dir).empty());
        EXPECT_TRUE(qtest::temp_files(path("locked")).empty());
    }
}

// A directory in place of the chosen file (the selector itself enters
// directories; this one appears while the pass phrase is typed).
TEST_F(ProcessFailure, DirectoryInPlaceOfTheFileIsRefused) {
    EXPECT_EXIT(
        {
            child_encrypts("later");
            on_first_screen_showing("Enter Password",
                                    [this] { mkdir(path("later").c_str(), 0755); });
            process_file();
            std::_Exit(0);
        },
        ExitedWithCode(3), "");
    EXPECT_TRUE(fs::is_directory(path("later")));
    EXPECT_TRUE(qtest::temp_files(dir).empty());
}

// The temporary file is made in TMP's directory when TMP names one, else in
// the current directory (seen while the progress message is up). A
// transform that fails (here a decryption of 5 bytes, which are no whole
// block) leaves no temporary file, and the file itself untouched.
TEST_F(ProcessFailure, TemporaryFileIsInTmpOrTheCurrentDirectory) {
    const std::string tmp = path("tmpdir");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    qtest::write_bytes(path("short"), {1, 2, 3, 4, 5});
    struct Case {
        std::string value; // of TMP; "-" = unset
        bool in_tmp;
    };
    const Case cases[] = {{"-", false},       {tmp, true},      {"tmpdir", true},
                          {"missing", false}, {"short", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("TMP=" + c.value);
        for (const bool look : {true, false}) {
            EXPECT_EXIT(
                {
                    if (c.value != "-") setenv("TMP", c.value.c_str(), 1);
                    std::freopen("/dev/null", "w", stdout);
                    Direction = 0;
                    script_run("short", kPhrase, kPhrase);
                    script().text("\r");
                    if (look)
                        on_first_screen_showing("Decrypting", [&] {
                            std::_Exit(20 + static_cast<int>(qtest::temp_files(tmp).size()) +
                                       2 * static_cast<int>(qtest::temp_files(dir).size()));
                        });
                    process_file();
                    std::_Exit(0);
                },
                ExitedWithCode(look ? (c.in_tmp ? 21 : 22) : 7), "");
            EXPECT_EQ(qtest::read_bytes(path("short")), (Bytes{1, 2, 3, 4, 5}));
            if (look) {
                for (const auto& t : qtest::temp_files(tmp))
                    fs::remove(t);
                for (const auto& t : qtest::temp_files(dir))
                    fs::remove(t);
            }
            EXPECT_TRUE(qtest::temp_files(tmp).empty());
            EXPECT_TRUE(qtest::temp_files(dir).empty());
        }
    }
}

// A write beyond the file-size limit fails inside the transform: fatal
// error 6, the file untouched, and the partial temporary file removed.
// SIGXFSZ does not end the run.
TEST_F(ProcessFailure, FileSizeLimitInTheTransformEndsWithWriteError) {
    EXPECT_EXIT(
        {
            limit_file_size(8192);
            child_encrypts("data");
            process_file();
            std::_Exit(0);
        },
        ExitedWithCode(6), "");
    EXPECT_EQ(qtest::read_bytes(path("data")), plain);
    EXPECT_TRUE(qtest::temp_files(dir).empty());
}

// Once the file is deleted, a failure leaves the whole result in the
// temporary file, and the run names it on standard error.
TEST_F(ProcessFailure, AfterTheDeleteTheTemporaryFileKeepsTheResult) {
    // The file cannot be made again: neither deleted (the directory is
    // read-only) nor cut (so is the file). Fatal error 4; the file as it was.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    qtest::chown_to_nobody(dir);
    qtest::chown_to_nobody(path("data"));
    EXPECT_EXIT(
        {
            qtest::become_nobody();
            child_encrypts("data");
            on_first_screen_showing("Encrypting", [this] {
                chmod(path("data").c_str(), 0444);
                chmod(dir.c_str(), 0555);
            });
            process_file();
            std::_Exit(0);
        },
        ExitedWithCode(4), note_pattern());
    EXPECT_EQ(qtest::read_bytes(path("data")), plain);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    expect_whole_result_in(only_temp(dir));
}

TEST_F(ProcessFailure, TemporaryFileThatCannotBeReopenedLeavesTheFile) {
    // The temporary file is opened for the copy back before the file is
    // deleted: fatal error 3 with the file untouched and no temporary file.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    qtest::chown_to_nobody(dir);
    qtest::chown_to_nobody(path("data"));
    EXPECT_EXIT(
        {
            qtest::become_nobody();
            child_encrypts("data");
            on_first_screen_showing("Encrypting", [this] { chmod(only_temp(dir).c_str(), 0400); });
            process_file();
            std::_Exit(0);
        },
        ExitedWithCode(3), "");
    EXPECT_EQ(qtest::read_bytes(path("data")), plain);
    EXPECT_TRUE(qtest::temp_files(dir).empty());
}

TEST_F(ProcessFailure, WriteErrorInTheCopyBackKeepsTheResult) {
    // The limit falls once the last chunk has been read: its write fails.
    // Fatal error 6; the file holds the two chunks copied before.
    EXPECT_EXIT(
        {
            child_encrypts("data");
            on_first_screen_showing("100%",
                                    [this] { limit_file_size(fs::file_size(path("data"))); });
            process_file();
            std::_Exit(0);
        },
        ExitedWithCode(6), note_pattern());
    const std::string temp = only_temp(dir);
    ASSERT_FALSE(temp.empty());
    const Bytes part = qtest::read_bytes(path("data"));
    const Bytes whole = qtest::read_bytes(temp);
    ASSERT_EQ(part.size(), 2 * 8192u);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin()));
    expect_whole_result_in(temp);
}

// A termination signal before the copy back removes the temporary file and
// ends the run, the file untouched; one during the copy back is held until
// the file is whole again, and then ends the run.
TEST_F(ProcessFailure, TerminationSignals) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        for (const char* when : {"Encrypting", "100%"}) {
            SCOPED_TRACE(when);
            qtest::write_bytes(path("data"), plain);
            EXPECT_EXIT(
                {
                    no_core_files();
                    child_encrypts("data");
                    on_first_screen_showing(when, [sig] { raise(sig); });
                    process_file();
                    std::_Exit(0);
                },
                KilledBySignal(sig), "");
            EXPECT_TRUE(qtest::temp_files(dir).empty());
            if (std::string(when) == "Encrypting") {
                EXPECT_EQ(qtest::read_bytes(path("data")), plain);
            } else {
                EXPECT_EQ(fs::file_size(path("data")), 8 * (kSize / 8 + 1));
                run(0, "data", kPhrase);
                EXPECT_EQ(qtest::read_bytes(path("data")), plain);
            }
        }
    }
}

} // namespace
