// The real program on every kind of terminal it may meet: terminal types
// with and without colours, and ones it cannot drive at all, in a UTF-8 and
// in the C locale, on screens too small, just right (80x24 with the main
// window one row shorter, and 80x25) and larger. It either works (the main
// menu, centred, answers keys and the run ends with 0), or shows its notice
// until Q ends the run as a normal end, or says why not and ends non-zero;
// the terminal is handed back in every case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <ostream>
#include <string>
#include <tuple>

#include "e2e/harness.h"
#include "e2e/program.h"

namespace {

using e2e::Key;
using e2e::PtyTerm;

constexpr char kFarewell[] = "Thank you for using Quillok!";
constexpr char kTooSmall[] = "Quillok needs a terminal of at least 80 columns and 24 rows.";

struct TermKind {
    const char* name; // nullptr: TERM unset
    enum { Colour, Mono, Unusable } kind;
    bool alt_screen; // the terminal has an alternate screen for full-screen programs
};

// Mono: no colours, the attributes are drawn as reverse, bold and underline,
// so only the characters can be compared.
constexpr TermKind kTerms[] = {
    {"xterm", TermKind::Colour, true},   {"xterm-256color", TermKind::Colour, true},
    {"screen", TermKind::Colour, true},  {"tmux-256color", TermKind::Colour, true},
    {"linux", TermKind::Colour, false},  {"vt100", TermKind::Mono, false},
    {"dumb", TermKind::Unusable, false}, {nullptr, TermKind::Unusable, false},
};

struct Size {
    int cols;
    int rows;
};

void PrintTo(const TermKind& t, std::ostream* os) {
    *os << "TERM " << (t.name ? t.name : "unset");
}
void PrintTo(const Size& s, std::ostream* os) {
    *os << s.cols << "x" << s.rows;
}

constexpr Size kSizes[] = {{79, 25}, {80, 23}, {80, 24}, {80, 25}, {132, 43}};

using Param = std::tuple<TermKind, std::string, Size>;

std::string param_name(const ::testing::TestParamInfo<Param>& info) {
    const auto& [term, locale, size] = info.param;
    std::string name = term.name ? term.name : "unset";
    name += std::string("_") + locale + "_" + std::to_string(size.cols) + "x" +
            std::to_string(size.rows);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class TerminalMatrix : public ::testing::TestWithParam<Param> {
  protected:
    qtest::ProgramDir dir;
};

// The main menu drawn with the 80x25 screen centred on the terminal (on 24
// rows, its first 24 with the main window's bottom edge on the last); on a
// colour terminal with its attributes too. Then D moves the highlight.
void expect_working_menu(PtyTerm& t, bool colour, bool alt_screen) {
    const int shown = std::min(t.rows(), 25);
    const int top = (t.rows() - shown) / 2;
    const int left = (t.cols() - 80) / 2;
    const int bottom = top + shown - 1;
    ASSERT_TRUE(e2e::settles_at(t, top + 2, left + 3, "Encrypt"));
    ASSERT_TRUE(e2e::settles(
        t, [&] { return t.text_at(bottom, left + 1, 12) == "Encrypt file"; }, "prompt line"));
    EXPECT_EQ(t.text_at(bottom, left, 1), "└") << t.dump();
    EXPECT_EQ(t.text_at(top, left + 36, 7), "Quillok") << t.dump();
    EXPECT_EQ(t.text_at(top, left, 4), "┌───") << t.dump();
    EXPECT_EQ(t.text_at(top + 2, left + 14, 7), "Decrypt") << t.dump();
    if (left > 0) {
        EXPECT_EQ(t.text_at(top + 2, left - 1, 1), " ") << t.dump();
    }
    if (colour) {
        EXPECT_TRUE(e2e::cells_are(t, top, left + 36, "Quillok", 0x1F));
        EXPECT_TRUE(e2e::cells_are(t, top + 2, left + 3, "E", 0x74));
        EXPECT_TRUE(e2e::cells_are(t, top + 2, left + 4, "ncrypt", 0x70));
        EXPECT_TRUE(e2e::cells_are(t, top + 2, left + 14, "D", 0x1E));
    } else {
        // Without colours the bar is reverse video, its hot letter too.
        EXPECT_TRUE(e2e::cells_are(t, top + 2, left + 3, "Encrypt", 0x70));
    }
    EXPECT_EQ(t.alt_screen(), alt_screen);
    EXPECT_NE(t.mouse_mode(), 0);

    t.send("d");
    EXPECT_TRUE(e2e::settles(
        t, [&] { return t.text_at(bottom, left + 1, 12) == "Decrypt file"; }, "Decrypt prompt"));
    if (colour) {
        EXPECT_TRUE(e2e::cells_are(t, top + 2, left + 14, "D", 0x74));
        EXPECT_TRUE(e2e::cells_are(t, top + 2, left + 15, "ecrypt", 0x70));
        EXPECT_TRUE(e2e::cells_are(t, top + 2, left + 4, "ncrypt", 0x1B));
    } else {
        EXPECT_TRUE(e2e::cells_are(t, top + 2, left + 14, "Decrypt", 0x70));
    }
}

// Esc, Yes: the run ends with 0 and the farewell line on the ordinary screen.
void expect_normal_end(PtyTerm& t) {
    t.send_esc();
    ASSERT_TRUE(e2e::shows(t, "Are you sure?"));
    t.send("y");
    t.key(Key::Enter);
    EXPECT_TRUE(e2e::exits_with(t, 0));
    EXPECT_TRUE(t.has_text(kFarewell)) << t.dump();
}

TEST_P(TerminalMatrix, WorksOrSaysWhyNotAndHandsTheTerminalBack) {
    const auto& [term, locale, size] = GetParam();
    e2e::PtyOptions o;
    o.rows = size.rows;
    o.cols = size.cols;
    o.locale = locale;
    o.cwd = dir.dir;
    o.stderr_path = dir.path("stderr.txt");
    if (term.name != nullptr)
        o.term = term.name;
    else
        o.unset_env("TERM");
    PtyTerm t({dir.exe}, o);

    if (term.kind == TermKind::Unusable) {
        // One line on stderr saying why, status 2, the terminal untouched.
        EXPECT_TRUE(e2e::exits_with(t, 2));
        const std::string err = t.stderr_text();
        EXPECT_NE(err.find("cannot show full-screen text"), std::string::npos) << err;
        EXPECT_NE(err.find(term.name ? "TERM=dumb" : "TERM is not set"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(t.output().find('\x1b'), std::string::npos) << "escape sequences were sent";
        EXPECT_TRUE(e2e::terminal_restored(t));
        return;
    }

    const bool colour = term.kind == TermKind::Colour;
    if (size.cols < 80 || size.rows < 24) {
        // The notice, and the program waits for a larger window or Q.
        ASSERT_TRUE(e2e::shows(t, kTooSmall));
        ASSERT_TRUE(e2e::shows(t, "Resize this window, or press Q to quit."));
        EXPECT_FALSE(t.has_text("Encrypt")) << t.dump();
        EXPECT_TRUE(e2e::settles_on(t, kTooSmall));
        ASSERT_TRUE(t.running());
        if (size.cols < 80) {
            // Grown to the size it needs, it draws the menu and works.
            t.resize(25, 80);
            ASSERT_TRUE(e2e::gone(t, kTooSmall));
            expect_working_menu(t, colour, term.alt_screen);
            expect_normal_end(t);
        } else {
            // Q ends the run as a normal end does.
            t.send("q");
            EXPECT_TRUE(e2e::exits_with(t, 0));
            EXPECT_TRUE(t.has_text(kFarewell)) << t.dump();
        }
    } else {
        expect_working_menu(t, colour, term.alt_screen);
        expect_normal_end(t);
    }
    EXPECT_TRUE(e2e::terminal_restored(t));
    EXPECT_EQ(t.stderr_text(), "");
}

INSTANTIATE_TEST_SUITE_P(AllKinds, TerminalMatrix,
                         ::testing::Combine(::testing::ValuesIn(kTerms),
                                            ::testing::Values(std::string("C"),
                                                              std::string("C.UTF-8")),
                                            ::testing::ValuesIn(kSizes)),
                         param_name);

} // namespace
