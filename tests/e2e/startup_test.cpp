// The real program from start to end in a pseudo-terminal: the main menu,
// the confirmation, the farewell line and exit status, the configuration
// file it creates, and the fatal errors of start-up.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    ASSERT_TRUE(e2e::becomes(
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
    EXPECT_TRUE(e2e::becomes(
        t, [&] { return t.text_at(24, 1, 12) == "Decrypt file"; }, "Decrypt prompt"));
    EXPECT_TRUE(e2e::cells_are(t, 2, 14, "D", 0x74));

    // Esc, then Enter at once: " No " is current, the bar stays.
    t.send_esc();
    ASSERT_TRUE(e2e::shows_at(t, 11, 33, "Are you sure?"));
    // The screen may arrive in pieces: wait for its last row to be drawn.
    ASSERT_TRUE(e2e::becomes(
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
    ASSERT_TRUE(e2e::shows(t, " Unable to open help file"));
    const auto at = t.find_text(" Unable to open help file");
    ASSERT_TRUE(at.has_value());
    EXPECT_TRUE(e2e::attrs_are(t, at->first, at->second, 25, 0x4F));
    EXPECT_TRUE(e2e::shows(t, " Ok "));
    const auto ok = t.find_text(" Ok ");
    EXPECT_TRUE(e2e::attrs_are(t, ok->first, ok->second, 4, 0x74));
    EXPECT_EQ(read_file(d.path("quillok.cfg")), std::string(10, '\0'));
    t.key(Key::Enter);
    EXPECT_TRUE(e2e::exits_with(t, 8));
    EXPECT_TRUE(e2e::terminal_restored(t));
    EXPECT_EQ(count(t.output(), "Thank you for using Quillok!"), 1);
}

TEST(Startup, UnwritableDirectoryEndsWithOne) {
    qtest::ProgramDir d;
    ASSERT_EQ(chmod(d.dir.c_str(), 0555), 0);
    PtyTerm t(qtest::as_nobody({d.exe}), in_dir(d));
    ASSERT_TRUE(e2e::shows(t, " Could not access configuration"));
    t.key(Key::Enter);
    EXPECT_TRUE(e2e::exits_with(t, 1));
    EXPECT_TRUE(e2e::terminal_restored(t));
    EXPECT_FALSE(fs::exists(d.path("quillok.cfg")));
    chmod(d.dir.c_str(), 0755);
}

TEST(Startup, FoundThroughPathAndThroughASymbolicLink) {
    qtest::ProgramDir d;
    qtest::ProgramDir other; // only a place for the link
    fs::remove(other.path("quillok"));
    fs::create_symlink(d.exe, other.path("ql"));
    {
        e2e::PtyOptions o = in_dir(other);
        o.set_env("PATH", "/nonexistent:" + other.dir + ":/usr/bin:/bin");
        // The shell finds it through PATH and starts it as "ql".
        PtyTerm t({"bash", "-c", "exec ql"}, o);
        ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
        t.send_esc();
        t.send("y");
        t.key(Key::Enter);
        EXPECT_TRUE(e2e::exits_with(t, 0));
    }
    // The settings live beside the real executable, not beside the link.
    EXPECT_TRUE(fs::exists(d.path("quillok.cfg")));
    EXPECT_FALSE(fs::exists(other.path("quillok.cfg")));
}

TEST(Startup, NameFoundNowhereEndsWithOne) {
    qtest::ProgramDir d;
    e2e::PtyOptions o = in_dir(d);
    o.set_env("PATH", "/usr/bin:/bin");
    PtyTerm t({"bash", "-c", "exec -a no-such-quillok " + d.exe}, o);
    ASSERT_TRUE(e2e::shows(t, " Could not access configuration"));
    t.key(Key::Enter);
    EXPECT_TRUE(e2e::exits_with(t, 1));
    EXPECT_FALSE(fs::exists(d.path("quillok.cfg")));
}

} // namespace
