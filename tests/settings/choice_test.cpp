// The choice field on a small screen of its own: groups by name, marking by
// Space and by the mouse, the keys that move and the keys that do nothing,
// and the variables written as 1 or 0 when the screen ends.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/fields.h"
#include "kit/keys.h"
#include "kit/sed.h"
#include "settings/choice.h"
#include "support/screen_test.h"
#include "support/scripted_input.h"

namespace {

using kit::key_from_char;
using qtest::cells_are;
using qtest::click;
using qtest::feed;
using qtest::press;

// Five choice members stand in fields 1 to 5, so member i of Vars and of the marks string is field
// i + 1; field 0 is "Go".
constexpr int kMembers = 5;
using Vars = std::array<std::int16_t, kMembers>;

// Field order: 0 "Go" (a menu item with hot letter G), 1 and 2 group "A",
// 3 group "a", 4 group "AA", 5 a member without a name, 6 Keep, 7 Abort.
// The window's inner (r, c) is screen (r + 3, c + 3).
constexpr int kTop = 3, kLeft = 3;
// The bracket stands at kLeft and the mark one cell to its right, so this is screen column 4.
constexpr int kMarkCol = kLeft + 1;

// Each member field is bound to one element of vars, so run() leaves its results in this object,
// where the tests read them. vars is declared before sed so that it exists before the fields are
// bound to it and outlives them.
struct ChoiceScreen {
    Vars vars{};
    kit::Sed sed;

    explicit ChoiceScreen(const Vars& initial) : vars(initial) {
        sed.add("@p[0,0]@fd2h0[Go]", kit::menu_item, "Go on", "5");
        // The braces after @f hold the group name. Fields 1 and 2 share "A"; "a" and "AA" differ
        // from it by case and by length, so a comparison that ignored case or looked at a prefix
        // would clear marks in the wrong group.
        sed.add("@p[1,0]@f{A}d[[#@]]", kit::var(vars[0]), choice_funcs, "first of A");
        sed.add("@p[2,0]@f{A}d[[#@]]", kit::var(vars[1]), choice_funcs, "second of A");
        sed.add("@p[3,0]@f{a}d[[#@]]", kit::var(vars[2]), choice_funcs, "the a");
        sed.add("@p[4,0]@f{AA}d[[#@]]", kit::var(vars[3]), choice_funcs, "the AA");
        sed.add("@p[5,0]@fd[[#@]]", kit::var(vars[4]), choice_funcs, "no group");
        sed.add("@p[6,0]@fd2h0[Keep]", kit::menu_item, "Keep changes", "1");
        sed.add("@p[6,10]@fd2h0[Abort]", kit::menu_item, "Abort changes", "0");
        sed.set_colours(0x1B, 0x1A, 0x70);
        sed.set_hot_colours(0x1E, 0x74);
        sed.set_border(kit::Border::Titled);
        sed.set_border_colour(0x1F);
        // The border takes the outer cell (2, 2), which puts the inner origin at (kTop, kLeft).
        sed.set_position(kTop - 1, kLeft - 1);
        sed.set_height(8);
        sed.set_width(20);
        sed.set_help_chapter(9);
        // A run that gets nothing but Escape therefore ends with current() at 1, not 0.
        sed.go_to(1); // the first member
    }

    // The marks as drawn, one character a member: 'v' marked, ' ' not.
    static std::string marks() {
        // Reads the drawn cells, not the variables, so a test can tell a wrong picture from a
        // wrong value. A cell that is neither mark nor blank gives '?', which matches no expected
        // string.
        std::string out;
        for (int i = 0; i < kMembers; ++i) {
            const unsigned char ch = kit::vscreen().at(kTop + 1 + i, kMarkCol).ch;
            out += ch == 0xFB ? 'v' : ch == ' ' ? ' ' : '?';
        }
        return out;
    }
};

class ChoiceTest : public qtest::HeadlessScreen {};

struct Case {
    const char* what;
    Vars initial;
    std::vector<int> input;
    // What run() returns: 1 when Keep is chosen, 0 after Escape or a click outside. In the Keep
    // row four Enters go from field 1 to 5, Space does nothing there, the fifth Enter moves to 6
    // and the sixth chooses it.
    int value;
    int current;       // after the run
    const char* marks; // after the run, members 1 to 5
    Vars final;        // the variables after the run
};

TEST_F(ChoiceTest, KeysAndClicksMarkMoveAndEnd) {
    using namespace kit;
    const int sp = key_from_char(' '), esc = kKeyEsc, down = kKeyDown, enter = kKeyEnter;
    const Vars none{};
    // clang-format off
    const Case cases[] = {
        {"unmarked group: Space marks", none, {sp, esc}, 0, 1, "v    ", {1, 0, 0, 0, 0}},
        {"several marked: Space leaves one", {1, 1, 0, 0, 0}, {down, sp, esc}, 0, 2, " v   ",
         {0, 1, 0, 0, 0}},
        {"Space on a marked member changes nothing", {1, 0, 0, 0, 0}, {sp, sp, esc}, 0, 1, "v    ",
         {1, 0, 0, 0, 0}},
        {"7 shows the mark and becomes 1 on Escape", {7, 0, -1, 0, 0}, {esc}, 0, 1, "v v  ",
         {1, 0, 1, 0, 0}},
        {"other groups: names compared whole, case and all", {1, 0, 1, 1, 0}, {down, sp, esc}, 0, 2,
         " vvv ", {0, 1, 1, 1, 0}},
        {"a member without a name is never marked", none, {down, down, down, down, sp, esc}, 0, 5,
         "     ", none},
        {"Tab, Shift-Tab, Left, Right, PgUp, PgDn do nothing", {0, 1, 0, 0, 0},
         {kKeyTab, kKeyShiftTab, kKeyLeft, kKeyRight, kKeyPgUp, kKeyPgDn, esc}, 0, 1, " v   ",
         {0, 1, 0, 0, 0}},
        {"a letter that is no hot letter does nothing", {0, 1, 0, 0, 0},
         {key_from_char('x'), key_from_char('3'), esc}, 0, 1, " v   ", {0, 1, 0, 0, 0}},
        {"Enter and Down move on, Up back", none, {enter, down, down, kKeyUp, esc}, 0, 3, "     ",
         none},
        {"Up moves to the field before the first member", none, {kKeyUp, esc}, 0, 0, "     ", none},
        {"Enter on the last member moves to Keep, where Enter keeps", none,
         {enter, enter, enter, enter, sp, enter, enter}, 1, 6, "     ", none},
        {"End and Home", none, {down, kKeyHome, down, kKeyEnd, esc}, 0, 7, "     ", none},
        {"Home goes to the first field", none, {down, kKeyHome, esc}, 0, 0, "     ", none},
        {"hot letter k moves to Keep without choosing it", none, {key_from_char('k'), esc}, 0, 6,
         "     ", none},
        {"hot letter K, then Enter chooses Keep", none, {sp, key_from_char('K'), enter}, 1, 6,
         "v    ", {1, 0, 0, 0, 0}},
        {"hot letters wrap from the last field to the first", none, {down, key_from_char('g'), esc},
         0, 0, "     ", none},
        {"a click on an unmarked member makes it current and marks it", {1, 0, 0, 0, 0},
         {click(kTop + 2, kLeft + 2), esc}, 0, 2, " v   ", {0, 1, 0, 0, 0}},
        {"a click on the current member marks it", {0, 1, 0, 0, 0}, {click(kTop + 1, kLeft), esc},
         0, 1, "v    ", {1, 0, 0, 0, 0}},
        {"a click outside ends with 0 and writes the variables", {0, 5, 0, 0, 0},
         {sp, press(20, 60)}, 0, 1, "v    ", {1, 0, 0, 0, 0}},
        {"a click beside the member in the window changes nothing", {0, 1, 0, 0, 0},
         {click(kTop + 1, kLeft + 8), esc}, 0, 1, " v   ", {0, 1, 0, 0, 0}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new screen for each row, so marks, current field and variables start from c.initial
        // and nothing carries over.
        ChoiceScreen s(c.initial);
        feed(script, c.input);
        EXPECT_EQ(s.sed.run(), c.value);
        EXPECT_EQ(s.sed.current(), c.current);
        EXPECT_EQ(ChoiceScreen::marks(), c.marks);
        EXPECT_EQ(s.vars, c.final);
        // Input left over would mean that the run ended too early, and the next row would then
        // start with keys meant for this one.
        EXPECT_EQ(script.pending(), 0u);
    }
}

// The variables stay as they were while the screen runs; the members write
// them only at its end.
Vars seen;
// The hook receives just the Sed and the key, so it reaches the variables through this pointer,
// which must be set before the run.
const Vars* watched = nullptr;
bool watch(kit::Sed&, int) {
    // Overwritten at every key, so after the run it holds the variables as they were when the last
    // key, Escape, arrived.
    seen = *watched;
    // False lets the key go on to the screen; Down and Space still have their effect.
    return false;
}

// Space has already moved the mark to the second member when Escape comes, yet the snapshot still
// shows {1, 0, 0, 0, 0}. The new values appear after run() returns.
TEST_F(ChoiceTest, VariablesChangeOnlyWhenTheScreenEnds) {
    ChoiceScreen s({1, 0, 0, 0, 0});
    watched = &s.vars;
    s.sed.set_key_hook(watch);
    script.keys({kit::kKeyDown, kit::key_from_char(' '), kit::kKeyEsc});
    EXPECT_EQ(s.sed.run(), 0);
    EXPECT_EQ(ChoiceScreen::marks(), " v   ");
    EXPECT_EQ(seen, (Vars{1, 0, 0, 0, 0})); // at the Escape
    EXPECT_EQ(s.vars, (Vars{0, 1, 0, 0, 0}));
}

// True for Space takes the key away from the fields. Escape gives false, so the run can still end.
bool swallow_space(kit::Sed&, int key) {
    return kit::key_char(key) == ' ';
}

// Without the hook, Space on field 1 would move the mark and end with {1, 0, 0, 0, 0}; unchanged
// variables prove that the member never got the key.
TEST_F(ChoiceTest, TheScreensKeyHookGetsTheKeyFirst) {
    ChoiceScreen s({0, 1, 0, 0, 0});
    s.sed.set_key_hook(swallow_space);
    script.keys({kit::key_from_char(' '), kit::kKeyEsc});
    EXPECT_EQ(s.sed.run(), 0);
    EXPECT_EQ(s.vars, (Vars{0, 1, 0, 0, 0}));
}

int help_chapter = -1, help_paragraph = -1;
std::int16_t record_help(std::int16_t chapter, std::int16_t paragraph) {
    help_chapter = chapter;
    help_paragraph = paragraph;
    return 0;
}

TEST_F(ChoiceTest, F1AsksForTheChapterAndTheFieldsPosition) {
    ChoiceScreen s({0, 0, 0, 0, 0});
    kit::set_help_request(record_help);
    script.keys({kit::kKeyDown, kit::kKeyF1, kit::kKeyEsc});
    EXPECT_EQ(s.sed.run(), 0);
    // The request function belongs to the kit and not to this screen, so it is taken out again
    // before other tests run.
    kit::set_help_request(nullptr);
    EXPECT_EQ(help_chapter, 9);
    // Positions count from 1: Down moves from field 1 to field 2, which is the third field.
    EXPECT_EQ(help_paragraph, 3);
    EXPECT_EQ(s.sed.current(), 2); // the screen stayed
}

TEST_F(ChoiceTest, MemberShowsBracketsMarkAndLabelAsPrompt) {
    ChoiceScreen s({0, 1, 0, 0, 0});
    script.keys({kit::kKeyDown, kit::kKeyEsc});
    s.sed.run();
    EXPECT_TRUE(cells_are(kTop + 1, kLeft, "[ ]", 0x1B));
    // Octal 373 is 0xFB, the mark that marks() looks for.
    EXPECT_TRUE(cells_are(kTop + 2, kLeft, "[\373]", 0x70)); // current
    // Eight inner rows from row 3 put the bottom border on row 11. The \304 after the label is the
    // border line going on, so nothing else follows the text.
    EXPECT_TRUE(cells_are(kTop + 8, kLeft, "second of A\304", 0x1F));
    EXPECT_FALSE(kit::vscreen().cursor_visible());
}

} // namespace
