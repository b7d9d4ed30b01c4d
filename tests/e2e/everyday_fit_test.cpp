// The real program where the screen and the user change what fits: a help
// window opened on 25 rows keeps its frame when the terminal drops to 24, a
// window dragged smaller by its corner keeps every item in sight, and a `?`
// in the selector's pattern stands for one character, not one byte.
#include <gtest/gtest.h>

#include <string>

#include "e2e/harness.h"
#include "e2e/program.h"

namespace {

using e2e::Key;
using e2e::PtyTerm;
using qtest::write_file;

TEST(EverydayFit, HelpOpenedOnTwentyFiveRowsKeepsItsFrameOnTwentyFour) {
    qtest::ProgramDir d;
    PtyTerm t({d.exe}, qtest::in_dir(d));
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    // Help, Get help: longer than the screen, so it opens at full height.
    t.send("h");
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::shows(t, "About this program"));
    t.key(Key::Down);
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::settles(
        t,
        [&] {
            const auto at = t.find_text("\u2514Press Escape");
            return at && at->first == 24;
        },
        "the help window's bottom edge on the last row of 25"));
    // On 24 rows it is one row shorter, its bottom edge on the last row.
    t.resize(24, 80);
    ASSERT_TRUE(e2e::settles(
        t,
        [&] {
            const auto at = t.find_text("\u2514Press Escape");
            return at && at->first == 23;
        },
        "the help window's bottom edge on the last row of 24"));
    t.send_esc();
    ASSERT_TRUE(e2e::gone(t, "Press Escape"));
    t.send_esc();
    ASSERT_TRUE(e2e::gone(t, "About this program"));
    qtest::leave(t);
}

TEST(EverydayFit, ACornerDraggedInKeepsEveryItemOfTheMenuInSight) {
    qtest::ProgramDir d;
    PtyTerm t({d.exe}, qtest::in_dir(d));
    ASSERT_TRUE(e2e::settles_at(t, 2, 3, "Encrypt"));
    const auto help = t.find_text("Help");
    ASSERT_TRUE(help.has_value() && help->first == 2) << t.dump();
    // The main window's bottom right corner, far up and to the left.
    ASSERT_TRUE(t.drag(24, 79, 10, 40));
    t.send("h");
    ASSERT_TRUE(e2e::settles_on(t, "Get help and information"));
    EXPECT_TRUE(e2e::cells_are(t, help->first, help->second, "H", 0x74));
    EXPECT_TRUE(e2e::cells_are(t, help->first, help->second + 1, "elp", 0x70));
    const auto prompt = t.find_text("Get help and information");
    ASSERT_TRUE(prompt.has_value());
    EXPECT_LT(prompt->first, 24) << "the window was made smaller\n" << t.dump();
    EXPECT_GT(prompt->first, help->first) << "the prompt line stays below the items\n" << t.dump();
    qtest::leave(t);
}

TEST(EverydayFit, AQuestionMarkInAPatternIsOneCharacter) {
    qtest::ProgramDir d;
    for (const char* name : {"cafe.txt", "caf\xc3\xa9.txt", "cafes.txt", "caf\xc3\xa9s.txt"})
        write_file(d.path(name), "x");
    PtyTerm t({d.exe}, qtest::in_dir(d));
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    t.send("e");
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::settles_at(t, 4, 33, " Select file "));
    t.send("caf?.txt");
    t.key(Key::Enter);
    // ../ and the two names of one character after "caf", nothing else.
    ASSERT_TRUE(e2e::settles_at(t, 12, 20, "caf\xc3\xa9.txt "));
    EXPECT_EQ(t.text_at(11, 20, 9), "cafe.txt ") << t.dump();
    EXPECT_FALSE(t.has_text("cafes.txt")) << t.dump();
    EXPECT_FALSE(t.has_text("caf\xc3\xa9s.txt")) << t.dump();
    t.send_esc();
    ASSERT_TRUE(e2e::gone(t, " Select file "));
    qtest::leave(t);
}

} // namespace
