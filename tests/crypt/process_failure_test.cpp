// process_file where the run ends: each fatal error with what it leaves on
// disk and the lines on standard error that name the file, the reason and
// the temporary file where one stays; and termination signals before and
// after the transform. Every case runs in a child process (a death test) on
// a scripted display; the steps themselves are tested in in_place_test.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "core/signals.h"
#include "crypt/process_fixture.h"
#include "engine/transform.h"

namespace {

namespace fs = std::filesystem;
using qtest::Bytes;
using qtest::ProcessTest;
using ::testing::ExitedWithCode;
using ::testing::KilledBySignal;

void no_core_files() {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

constexpr std::size_t kSize = 20000; // three chunks
const std::string kPhrase = "pw";

// What stands on the disk after the run.
enum class Left {
    Original,           // the file as it was, no temporary file
    OriginalAndPartial, // the file as it was, and a TMP<n>
    OriginalAndWhole,   // the file as it was, and the whole result in TMP<n>.whole
};

class ProcessFailure : public ProcessTest {
  protected:
    void SetUp() override {
        ProcessTest::SetUp();
        plain = qtest::pattern_bytes(kSize);
        qtest::write_bytes(path("data"), plain);
    }

    // In the child: the keys of an encryption of `name` and an Enter for the
    // fatal error's pop-up; the signal handling as the program has it.
    void child_encrypts(const std::string& name) {
        static_cast<void>(std::freopen("/dev/null", "w", stdout)); // the farewell line
        core::install_signal_handlers();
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

    // The temporary file holds the whole encryption: a copy of it decrypts
    // to the plain content.
    void expect_whole_result_in(const std::string& temp) {
        EXPECT_EQ(fs::file_size(temp), 8 * (kSize / 8 + 1));
        fs::copy_file(temp, path("check"), fs::copy_options::overwrite_existing);
        run(0, "check", kPhrase);
        EXPECT_EQ(qtest::read_bytes(path("check")), plain);
        fs::remove(path("check"));
    }

    Bytes plain;
};

TEST_F(ProcessFailure, EachFailureSaysWhyAndLeavesTheDataWhole) {
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0); // nobody may make files here
    ASSERT_EQ(chmod(path("data").c_str(), 0444), 0);
    ASSERT_EQ(mkdir(path("locked").c_str(), 0555), 0);
    ASSERT_EQ(mkdir(path("shrinking").c_str(), 0755), 0);
    qtest::chown_to_nobody(path("shrinking"));
    struct Case {
        const char* what;
        std::string name;
        bool as_nobody;
        std::string tmp;  // "" = unset
        const char* when; // the screen at which `act` runs; nullptr: none
        std::function<void(const std::string& dir)> act;
        int code;
        std::string note; // standard error, after the farewell line
        Left left;
    };
    const std::string d = dir;
    const Case cases[] = {
        // TMP made read-only while the file is read: the temporary file can
        // be neither renamed nor removed, and is named.
        {"TMP made unwritable during the transform", "data", true, d + "/shrinking", "Encrypting",
         [](const std::string& at) { chmod((at + "/shrinking").c_str(), 0555); }, 6,
         "quillok: " + d + "/shrinking/TMP[0-9]+: Permission denied\nquillok: " + d +
             "/shrinking/TMP[0-9]+ was left: it holds part of the result \\(after a decryption, "
             "plain text\\); delete it",
         Left::Original},
        // The limit strikes the temporary file: the partial result goes.
        {"a file-size limit in the transform", "data", false, "", "Encrypting",
         [](const std::string&) {
             const rlimit lim{8192, RLIM_INFINITY};
             setrlimit(RLIMIT_FSIZE, &lim);
         },
         6, "quillok: " + d + "/TMP[0-9]+: File too large", Left::Original},
        {"the file changed while it was read", "data", false, "", "Encrypting",
         [](const std::string& at) { truncate((at + "/data").c_str(), 100); }, 4,
         "quillok: " + d +
             "/data: changed while it was read, so it was not replaced\n"
             "quillok: " +
             d + "/TMP[0-9]+ holds the transform of what was read, not of what " + d +
             "/data holds now: do not copy it over the file",
         Left::OriginalAndPartial},
        {"a new file saved over the name", "data", false, "", "Encrypting",
         [](const std::string& at) {
             std::ofstream(at + "/new") << "new";
             rename((at + "/new").c_str(), (at + "/data").c_str());
         },
         4,
         "quillok: " + d +
             "/data: was replaced by another save meanwhile, so it was not "
             "overwritten\nquillok: " +
             d + "/TMP[0-9]+\\.data\\.whole holds the result of the old content of " + d +
             "/data, which now holds newer content: do not copy it over that",
         Left::OriginalAndWhole},
        {"the temporary file removed", "data", false, "", "Encrypting",
         [](const std::string& at) {
             for (const auto& t : qtest::temp_files(at))
                 fs::remove(t);
         },
         3, "quillok: " + d + "/TMP[0-9]+: No such file or directory", Left::Original},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qtest::write_bytes(path("data"), plain);
        ASSERT_EQ(chmod(path("data").c_str(), 0644), 0);
        if (c.as_nobody) qtest::chown_to_nobody(path("data"));
        EXPECT_EXIT(
            {
                if (c.as_nobody) qtest::become_nobody();
                if (!c.tmp.empty()) setenv("TMP", c.tmp.c_str(), 1);
                child_encrypts(c.name);
                if (c.act && c.when == nullptr) c.act(dir);
                if (c.act && c.when != nullptr)
                    on_first_screen_showing(c.when, [&] { c.act(dir); });
                process_file();
                std::_Exit(0);
            },
            ExitedWithCode(c.code), "^" + c.note + "\n$");
        const auto temps = qtest::temp_files(dir);
        if (std::string(c.what) == "the file changed while it was read") {
            EXPECT_EQ(fs::file_size(path("data")), 100u) << "the change kept";
        } else if (std::string(c.what) == "a new file saved over the name") {
            const Bytes saved{'n', 'e', 'w'};
            EXPECT_EQ(qtest::read_bytes(path("data")), saved);
        } else {
            EXPECT_EQ(qtest::read_bytes(path("data")), plain);
        }
        switch (c.left) {
        case Left::Original:
            EXPECT_TRUE(temps.empty());
            break;
        case Left::OriginalAndPartial:
            ASSERT_EQ(temps.size(), 1u);
            EXPECT_FALSE(temps[0].ends_with(".whole"));
            break;
        case Left::OriginalAndWhole:
            ASSERT_EQ(temps.size(), 1u);
            EXPECT_TRUE(temps[0].ends_with(".whole"));
            expect_whole_result_in(temps[0]);
            break;
        }
        for (const auto& t : temps)
            fs::remove(t);
        EXPECT_TRUE(qtest::temp_files(path("locked")).empty());
        if (std::string(c.what) == "TMP made unwritable during the transform") {
            ASSERT_EQ(chmod(path("shrinking").c_str(), 0755), 0);
            EXPECT_EQ(qtest::temp_files(path("shrinking")).size(), 1u) << "the file named";
            for (const auto& t : qtest::temp_files(path("shrinking")))
                fs::remove(t);
        }
    }
}

// Decrypt with a pass phrase that does not open the file: fatal error 7
// straight after the confirmation, with nothing made (no temporary file,
// no progress message), the file as it was. A file of several chunks, so
// that a judgement at the end of the transform would have written them.
TEST_F(ProcessFailure, WrongPassPhraseDecryptsNothingAndSaysSoAtOnce) {
    run(1, "data", kPhrase);
    const Bytes encrypted = qtest::read_bytes(path("data"));
    ASSERT_EQ(encrypted.size(), 8 * (kSize / 8 + 1));
    // Under a wrong key the final block still opens about one time in 32,
    // as its filler is random: a wrong phrase that this file's refuses.
    std::string wrong;
    for (const char* candidate : {"wrong", "wrong2", "wrong3", "wrong4", "wrong5"}) {
        const int fd = open(path("data").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        int error = 0;
        transform::Key key{};
        transform::short_key(candidate, key);
        const transform::Tail tail =
            transform::final_block_of(fd, key, transform::Mode::Cbc, error);
        close(fd);
        if (tail == transform::Tail::Bad) {
            wrong = candidate;
            break;
        }
    }
    ASSERT_FALSE(wrong.empty()) << "every candidate's key opens the final block";
    EXPECT_EXIT(
        {
            std::freopen("/dev/null", "w", stdout);
            Direction = 0;
            script_run("data", wrong, wrong);
            script().text("\r"); // the pop-up's Ok
            bool progress = false;
            bool made = false;
            bool said = false;
            backend.on_present = [&](const kit::VScreen& s) {
                progress = progress || qtest::screen_shows(s, "Decrypting");
                made = made || !qtest::temp_files(dir).empty();
                if (said || !qtest::screen_shows(s, "Decryption error!")) return;
                said = true;
                std::fputs(progress ? "progress shown\n"
                           : made   ? "temporary file made\n"
                                    : "nothing made\n",
                           stderr);
            };
            process_file();
            std::_Exit(0);
        },
        ExitedWithCode(7),
        "^nothing made\nquillok: " + dir +
            "/data: wrong pass phrase, wrong mode or not an encrypted file\n$");
    // Still the whole encryption (a death test of the threadsafe style runs
    // the encryption again in its child, with a filler of its own).
    EXPECT_EQ(qtest::read_bytes(path("data")).size(), encrypted.size());
    EXPECT_TRUE(qtest::temp_files(dir).empty());
    run(0, "data", kPhrase);
    EXPECT_EQ(qtest::read_bytes(path("data")), plain);
}

// Another run holds the file: refused before the pass phrase is asked for.
TEST_F(ProcessFailure, FileOfAnotherRunIsRefusedAtOnce) {
    const int other = open(path("data").c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    EXPECT_EXIT(
        {
            std::freopen("/dev/null", "w", stdout);
            Direction = 1;
            script().text("\b\b\bdata\r"); // no pass phrase typed
            script().text("\r");           // the pop-up's Ok
            process_file();
            std::_Exit(0);
        },
        ExitedWithCode(3), "^quillok: " + dir + "/data: is being processed by another run\n$");
    close(other);
    EXPECT_EQ(qtest::read_bytes(path("data")), plain);
    EXPECT_TRUE(qtest::temp_files(dir).empty());
}

// A termination signal during the transform removes the temporary file and
// ends the run, the file untouched; one after it is held until the file is
// whole again, and then ends the run.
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
