// The real program from start to end in a pseudo-terminal: the main menu,
// the confirmation, the farewell line and exit status, the configuration
// file it creates and where, and the fatal errors of start-up.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "e2e/harness.h"
#include "e2e/program.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using e2e::Key;
using e2e::PtyTerm;
using qtest::in_dir;
using qtest::read_file;
using qtest::write_file;

int count(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        ++n;
    return n;
}

TEST(Startup, MenuConfirmationAndFarewell) {
    qtest::ProgramDir d;
    PtyTerm t({d.exe}, in_dir(d));
    ASSERT_TRUE(e2e::settles_at(t, 2, 3, "Encrypt"));
    ASSERT_TRUE(e2e::settles(
        t, [&] { return t.text_at(24, 1, 12) == "Encrypt file"; }, "prompt line"));
    EXPECT_TRUE(e2e::cells_are(t, 0, 36, "Quillok", 0x1F));
    EXPECT_TRUE(e2e::cells_are(t, 0, 0, "┌───", 0x1F));
    EXPECT_TRUE(e2e::cells_are(t, 2, 3, "E", 0x74));
    EXPECT_TRUE(e2e::cells_are(t, 2, 4, "ncrypt", 0x70));
    EXPECT_TRUE(e2e::cells_are(t, 2, 14, "D", 0x1E));
    EXPECT_TRUE(e2e::cells_are(t, 2, 15, "ecrypt", 0x1B));
    EXPECT_TRUE(e2e::cells_are(t, 2, 68, "H", 0x1E));
    EXPECT_TRUE(e2e::cells_are(t, 2, 69, "elp [F1]", 0x1B));
    EXPECT_TRUE(e2e::cells_are(t, 12, 1, "      ", 0x1A));
    EXPECT_TRUE(t.alt_screen());
    EXPECT_NE(t.mouse_mode(), 0);

    // D moves the highlight without starting anything.
    t.send("d");
    EXPECT_TRUE(e2e::settles(
        t, [&] { return t.text_at(24, 1, 12) == "Decrypt file"; }, "Decrypt prompt"));
    EXPECT_TRUE(e2e::cells_are(t, 2, 14, "D", 0x74));

    // Esc, then Enter at once: " No " is current, the bar stays.
    t.send_esc();
    ASSERT_TRUE(e2e::settles_at(t, 11, 33, "Are you sure?"));
    // The screen may arrive in pieces: wait for its last row to be drawn.
    ASSERT_TRUE(e2e::settles(
        t, [&] { return t.text_at(13, 39, 5) == " Yes "; }, "the confirmation's items"));
    EXPECT_TRUE(e2e::cells_are(t, 13, 34, " ", 0x70));
    EXPECT_TRUE(e2e::cells_are(t, 13, 35, "N", 0x74));
    EXPECT_TRUE(e2e::cells_are(t, 13, 40, "Y", 0x4E));
    EXPECT_TRUE(e2e::cells_are(t, 11, 31, "  Are you sure?  ", 0x4F));
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::gone(t, "Are you sure?"));
    EXPECT_TRUE(t.running());

    // Esc, then Right and Enter: the run ends.
    t.send_esc();
    ASSERT_TRUE(e2e::shows(t, "Are you sure?"));
    t.key(Key::Right);
    t.key(Key::Enter);
    EXPECT_TRUE(e2e::exits_with(t, 0));
    EXPECT_TRUE(e2e::terminal_restored(t));
    EXPECT_TRUE(t.has_text("Thank you for using Quillok!"));
    EXPECT_EQ(count(t.output(), "Thank you for using Quillok!"), 1);

    // The first run created the settings: 10 zero bytes, read-only.
    const std::string cfg = d.path("quillok.cfg");
    EXPECT_EQ(read_file(cfg), std::string(10, '\0'));
    struct stat st {};
    ASSERT_EQ(stat(cfg.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IWUSR, 0u);
}

TEST(Startup, YesByHotLetterAndMouse) {
    qtest::ProgramDir d;
    {
        PtyTerm t({d.exe}, in_dir(d));
        ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
        t.send_esc();
        ASSERT_TRUE(e2e::shows(t, "Are you sure?"));
        t.send("y");
        t.key(Key::Enter);
        EXPECT_TRUE(e2e::exits_with(t, 0));
    }
    PtyTerm t({d.exe}, in_dir(d));
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    t.send_esc();
    ASSERT_TRUE(e2e::shows(t, "Are you sure?"));
    EXPECT_TRUE(t.click(13, 41)); // on " Yes "
    EXPECT_TRUE(e2e::exits_with(t, 0));
    EXPECT_TRUE(e2e::terminal_restored(t));
}

TEST(Startup, MissingHelpFileCreatesTheSettingsThenEndsWithEight) {
    qtest::ProgramDir d;
    fs::remove(d.path("quillok.hlp"));
    PtyTerm t({d.exe}, in_dir(d));
    ASSERT_TRUE(e2e::settles_on(t, " Unable to open help file"));
    const auto at = t.find_text(" Unable to open help file");
    ASSERT_TRUE(at.has_value());
    EXPECT_TRUE(e2e::attrs_are(t, at->first, at->second, 25, 0x4F));
    EXPECT_TRUE(e2e::settles_on(t, " Ok "));
    const auto ok = t.find_text(" Ok ");
    EXPECT_TRUE(e2e::attrs_are(t, ok->first, ok->second, 4, 0x74));
    EXPECT_EQ(read_file(d.path("quillok.cfg")), std::string(10, '\0'));
    t.key(Key::Enter);
    EXPECT_TRUE(e2e::exits_with(t, 8));
    EXPECT_TRUE(e2e::terminal_restored(t));
    EXPECT_EQ(count(t.output(), "Thank you for using Quillok!"), 1);
}

// A program directory that this user may not write: the settings are the
// user's own, in a directory made for the user alone; where that cannot be
// made either, the run ends with 1 and standard error says which file and
// why.
TEST(Startup, UnwritableProgramDirectoryKeepsTheSettingsPerUser) {
    struct Case {
        const char* name;
        bool home_writable;
    };
    for (const Case& c : {Case{"a home of its own", true}, Case{"a home it cannot write", false}}) {
        SCOPED_TRACE(c.name);
        qtest::ProgramDir d;
        qtest::ScratchDir home{"quillok-home"};
        ASSERT_EQ(chmod(home.dir().c_str(), c.home_writable ? 0700 : 0555), 0);
        qtest::chown_to_nobody(home.dir());
        e2e::PtyOptions o = in_dir(d);
        o.set_env("HOME", home.dir()).unset_env("XDG_CONFIG_HOME");
        o.stderr_path = d.path("stderr.txt");
        write_file(o.stderr_path, ""); // while the directory can take it
        ASSERT_EQ(chmod(d.dir.c_str(), 0555), 0);
        const std::string cfg = home.path(".config/quillok/quillok.cfg");
        PtyTerm t(qtest::as_nobody({d.exe}), o);
        if (c.home_writable) {
            ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
            qtest::leave(t);
            EXPECT_EQ(read_file(cfg), std::string(10, '\0'));
            struct stat st {};
            ASSERT_EQ(stat(cfg.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0444u) << "read-only between accesses";
            for (const char* dir : {".config", ".config/quillok"}) {
                ASSERT_EQ(stat(home.path(dir).c_str(), &st), 0) << dir;
                EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
            }
        } else {
            ASSERT_TRUE(e2e::shows(t, " Could not access configuration"));
            t.key(Key::Enter);
            EXPECT_TRUE(e2e::exits_with(t, 1));
            EXPECT_TRUE(e2e::terminal_restored(t));
            EXPECT_NE(t.stderr_text().find(cfg + ": Permission denied"), std::string::npos)
                << t.stderr_text();
            EXPECT_FALSE(fs::exists(home.path(".config")));
        }
        EXPECT_FALSE(fs::exists(d.path("quillok.cfg")));
        chmod(d.dir.c_str(), 0755);
    }
}

// The help file and the settings are those beside the executable that runs,
// however it was started: through a link on PATH, under another name, or
// under its own name while another copy (without a help file) comes first
// on PATH.
TEST(Startup, TheFilesBesideTheRunningExecutableWhateverArgv0Says) {
    struct Case {
        const char* name;
        const char* command; // %s: the executable
    };
    const Case cases[] = {
        {"a link found on PATH", "exec ql"},
        {"another name", "exec -a other %s"},
        {"a name found nowhere", "exec -a no-such-quillok %s"},
        {"its name, another copy first on PATH", "exec -a quillok %s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qtest::ProgramDir d;
        qtest::ProgramDir other; // the other copy, without its help file, and the link
        fs::remove(other.path("quillok.hlp"));
        fs::create_symlink(d.exe, other.path("ql"));
        e2e::PtyOptions o = in_dir(other);
        o.set_env("PATH", "/nonexistent:" + other.dir + ":/usr/bin:/bin");
        char command[512];
        std::snprintf(command, sizeof command, c.command, d.exe.c_str());
        PtyTerm t({"bash", "-c", command}, o);
        ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt")) << "the help file was found";
        qtest::leave(t);
        EXPECT_TRUE(fs::exists(d.path("quillok.cfg")));
        EXPECT_FALSE(fs::exists(other.path("quillok.cfg")));
    }
}

} // namespace
