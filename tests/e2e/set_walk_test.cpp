// The real program in a pseudo-terminal while a large marked tree is
// walked: the message counts the files found as the walk goes, and the
// notice of a terminal made too small hears its Q meanwhile. strace stops
// the program right after it lists a directory part way down the tree
// (faults::under_strace), so that the walk is held where the test looks,
// however fast the machine.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/fault_support.h"
#include "e2e/harness.h"
#include "e2e/program.h"
#include "e2e/set_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::Key;
using e2e::PtyTerm;
using settest::kRunMs;

constexpr int kDirs = 6;
constexpr int kFilesEach = 300;
const std::string kHead = "Looking for the files of the marked set...";

// big/d0 ... big/d5, each of 300 empty files.
void make_tree(const qtest::ScratchDir& w) {
    for (int d = 0; d < kDirs; ++d) {
        const std::string dir = w.path("big/d" + std::to_string(d));
        fs::create_directories(dir);
        for (int i = 0; i < kFilesEach; ++i)
            qtest::write_file(dir + "/f" + std::to_string(i), "");
    }
}

// big/ marked alone and taken (OK).
void take_big(PtyTerm& t) {
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    ASSERT_NO_FATAL_FAILURE(settest::open_list(t, "e"));
    t.key(Key::Down);
    t.key(Key::Insert);
    ASSERT_TRUE(e2e::settles_at(t, 20, 52, " 1 marked "));
    t.key(Key::Tab);
    t.key(Key::Enter);
}

e2e::PtyOptions traced(const qtest::ScratchDir& w, const qtest::ProgramDir& d) {
    e2e::PtyOptions o = settest::in_work(w, d.path("stderr"));
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.set_env("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0");
    return o;
}

// Held after the listing of big/d4 (four directories walked), the message
// shows a count of the files found, right-aligned under its first line in
// the message's colours; let go, the walk ends with every file counted.
TEST(SetWalk, TheMessageCountsTheFilesFoundAsTheWalkGoes) {
    qtest::ProgramDir d;
    qtest::ScratchDir w{"quillok-work"};
    make_tree(w);
    PtyTerm t(
        faults::under_strace({"getdents64", w.path("big/d4"), 1}, d.path("strace.log"), {d.exe}),
        traced(w, d));
    ASSERT_NO_FATAL_FAILURE(take_big(t));
    pid_t program = -1;
    ASSERT_TRUE(faults::stopped(t, d.path("strace.log"), program));
    ASSERT_TRUE(e2e::shows(t, " files found")) << t.dump();
    const auto at = t.find_text(kHead);
    ASSERT_TRUE(at.has_value()) << t.dump();
    const int width = static_cast<int>(kHead.size());
    const std::string line = t.text_at(at->first + 1, at->second, width);
    EXPECT_TRUE(e2e::attrs_are(t, at->first + 1, at->second, width, 0x1B));
    // A count on its way: more than none, no more than the four
    // directories listed before the hold hold, right-aligned.
    const std::size_t digits = line.find_first_not_of(' ');
    ASSERT_NE(digits, std::string::npos) << line;
    std::string count = line.substr(digits, line.find(' ', digits) - digits);
    std::erase(count, ',');
    EXPECT_TRUE(line.ends_with(" files found")) << line;
    EXPECT_GT(std::stoul(count), 0u) << line;
    EXPECT_LE(std::stoul(count), 4u * kFilesEach) << line;
    EXPECT_FALSE(t.has_text("Enter Password"));

    ASSERT_TRUE(faults::resume(program));
    ASSERT_TRUE(e2e::shows(t, "Enter Password", kRunMs)) << t.dump();
    EXPECT_TRUE(
        t.has_text("The marked set: " + std::to_string(kDirs * kFilesEach) + " files to encrypt"))
        << t.dump();
    EXPECT_FALSE(t.has_text(kHead)) << t.dump();
    t.key(Key::Esc);
    ASSERT_TRUE(e2e::settles_without(t, "Enter Password"));
    qtest::leave(t);
}

// The terminal made too small while the walk is held, and Q typed on its
// notice: once let go, the walk reads it and the program ends as Ctrl-C
// ends it, the terminal handed back, before any pass phrase is asked.
TEST(SetWalk, QOnTheNoticeOfATerminalTooSmallEndsTheWalk) {
    qtest::ProgramDir d;
    qtest::ScratchDir w{"quillok-work"};
    make_tree(w);
    // Stopped at the listing of big/d1; strace notes any listing of big/d5.
    std::vector<std::string> argv =
        faults::under_strace({"getdents64", w.path("big/d1"), 1}, d.path("strace.log"), {d.exe});
    argv.insert(argv.begin() + 1, {"-y", "-P", w.path("big/d5")});
    PtyTerm t(argv, traced(w, d));
    ASSERT_NO_FATAL_FAILURE(take_big(t));
    pid_t program = -1;
    ASSERT_TRUE(faults::stopped(t, d.path("strace.log"), program));
    ASSERT_TRUE(e2e::shows(t, kHead)) << t.dump();
    t.resize(20, 70);
    t.send("Q");
    ASSERT_TRUE(faults::resume(program));
    ASSERT_TRUE(e2e::exits_with(t, 128 + SIGINT, kRunMs)) << t.dump();
    EXPECT_TRUE(e2e::terminal_restored(t));
    // The walk ended where it was: the last directory never listed.
    const std::string log = qtest::read_file(d.path("strace.log"));
    EXPECT_NE(log.find("big/d1"), std::string::npos) << log;
    EXPECT_EQ(log.find("big/d5"), std::string::npos) << log;
}

} // namespace
