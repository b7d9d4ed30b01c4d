// The setup dialog: its cells row by row, the marks and the prompt line as
// the user moves, F1, and the settings file after Keep and after leaving
// without it, with the real configuration file in a temporary directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "kit/display.h"
#include "kit/keys.h"
#include "kit/sed.h"
#include "settings/config.h"
#include "settings/setup_dialog.h"
#include "shell/shell.h"
#include "support/scratch_dir.h"
#include "support/screen_test.h"
#include "support/scripted_input.h"

namespace {

using Bytes = std::vector<unsigned char>;
using kit::key_from_char;
using qtest::cells_are;

// The window: outer rows 6-18, columns 17-61; inner (r, c) is screen (r + 7, c + 18).
constexpr int kInnerTop = 7, kInnerLeft = 18, kInnerWidth = 43;
// The eleven inner rows are 7 to 17, so this is the bottom border, where the prompt of the current
// field appears.
constexpr int kBottom = 18;

const int kSpace = key_from_char(' ');

// A test calls load() to fill the file and ConfigRecord, then run() to play the keys, and then
// looks at frame() or cells_are. ConfigPath and ConfigRecord are globals that the dialog works on,
// so the fixture points the path into its own scratch directory and clears both at the end.
class SetupDialogTest : public qtest::HeadlessScreen {
  protected:
    void SetUp() override {
        HeadlessScreen::SetUp();
        std::snprintf(ConfigPath, sizeof ConfigPath, "%s", scratch_.path("quillok.cfg").c_str());
        // run() needs the recorded frames, because the dialog is already off the screen when
        // setup_dialog() returns.
        script.record_frames = true;
    }
    void TearDown() override {
        // Both globals outlive the test, so they are emptied to keep its settings and its path
        // from the tests that follow.
        ConfigRecord = Config{};
        ConfigPath[0] = '\0';
        HeadlessScreen::TearDown();
    }

    // Puts the bytes into the settings file and loads them. The file a
    // load leaves is read-only; only root could write it again in place.
    void load(const Bytes& bytes) {
        std::remove(ConfigPath);
        std::FILE* f = std::fopen(ConfigPath, "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        config_load();
    }
    static Bytes file_bytes() {
        Bytes out;
        // A file that cannot be opened gives an empty result, which differs from every expected
        // ten-byte file.
        if (std::FILE* f = std::fopen(ConfigPath, "rb")) {
            // An int, so that the byte 0xFF, which kReserved contains, is not mistaken for EOF.
            for (int c; (c = std::fgetc(f)) != EOF;)
                out.push_back(static_cast<unsigned char>(c));
            std::fclose(f);
        }
        return out;
    }
    // Runs the dialog on the keys; afterwards the test looks at the dialog as
    // it stood when its screen ended, just before it was taken off.
    int run(const std::vector<int>& input) {
        qtest::feed(script, input);
        const int value = setup_dialog();
        EXPECT_EQ(script.pending(), 0u);
        EXPECT_GE(script.frames.size(), 2u);
        // The index below is size() - 2 in an unsigned type, so with fewer than two frames it
        // would wrap round to a huge number.
        if (script.frames.size() >= 2) {
            // The last frame shows the screen without the dialog; the one before it is the
            // dialog's final state.
            frame_ = script.frames[script.frames.size() - 2];
            qtest::use_frame(&frame_);
        }
        return value;
    }
    const kit::VScreen& frame() const { return frame_; }

    qtest::ScratchDir scratch_{"quillok-setup"};
    // A member and not a local of run(), because use_frame() is given its address and the checks
    // come after run() has returned.
    kit::VScreen frame_;
};

// The three reserved words as bytes. All six differ, so a lost or swapped byte shows.
const Bytes kReserved = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
// Four setting bytes, low byte first, and the six reserved ones make a whole ten-byte file: {5, 0,
// 0, 0x80} gives EncType 5 and KeyLength 0x8000.
Bytes with_reserved(std::initializer_list<unsigned char> settings) {
    Bytes b(settings);
    b.insert(b.end(), kReserved.begin(), kReserved.end());
    return b;
}

// Attribute codes of the row table: '.' window 0x1A, 'f' field 0x1B,
// 'c' current field 0x70, 'l' line 0x17, 'y' 0x1E (hot letters, the hint).
std::uint8_t attr_of(char code) {
    switch (code) {
    case 'f':
        return 0x1B;
    case 'c':
        return 0x70;
    case 'l':
        return 0x17;
    case 'y':
        return 0x1E;
    default:
        return 0x1A;
    }
}

// Fills to the inner width of 43 cells, with blanks for text, '.' for attribute codes or \304 for
// the prompt line. A longer string would be cut.
std::string pad(std::string s, char fill = ' ') {
    s.resize(kInnerWidth, fill);
    return s;
}

// Checks every inner cell of the freshly opened dialog, then border, shadow and opening effect.
// With all settings zero, CBC and the short passwords are marked and CBC is current.
TEST_F(SetupDialogTest, OpensWithTheSettingsMarkedRowByRow) {
    load(with_reserved({0, 0, 0, 0}));
    EXPECT_EQ(run({kit::kKeyEsc}), 0);
    const std::string line(kInnerWidth, '\304');
    // clang-format off
    const struct {
        std::string text, attrs;
    } rows[] = {
        {pad(""), pad("", '.')},
        {pad("      [\373] Cipher Block Chaining (CBC)"), pad("......ccc", '.')},
        {pad("      [ ] Electronic Code Book  (ECB)"), pad("......fff", '.')},
        {line, pad("", 'l')},
        {pad(" [\373] Standard passwords (up to 8 chars)"), pad(".fff", '.')},
        {pad(" [ ] Extended passwords (up to 1024 chars)"), pad(".fff", '.')},
        {line, pad("", 'l')},
        {pad("  Press [Space] in empty field to toggle."), pad(std::string(41, 'y'), '.')},
        {line, pad("", 'l')},
        {pad(std::string(7, ' ') + "Keep" + std::string(20, ' ') + "Abort"),
         pad(std::string(7, '.') + "yfff" + std::string(20, '.') + "yffff", '.')},
        {pad(""), pad("", '.')},
    };
    // clang-format on
    for (int r = 0; r < 11; ++r) {
        const auto& row = rows[r];
        // One check per run of cells in the same attribute.
        for (std::size_t c = 0, end; c < row.text.size(); c = end) {
            // For the CBC row the runs are columns 0 to 5, 6 to 8 (the current field) and 9 to 42.
            // The last run of a row has no differing code after it, so its end is the text length.
            end = row.attrs.find_first_not_of(row.attrs[c], c);
            if (end == std::string::npos) end = row.text.size();
            EXPECT_TRUE(cells_are(kInnerTop + r, kInnerLeft + static_cast<int>(c),
                                  row.text.substr(c, end - c), attr_of(row.attrs[c])))
                << "inner row " << r;
        }
    }
    // Border with title and prompt, all in 0x1F; the shadow in 0x07.
    // (Strings named before they follow a literal: GCC 12 warns falsely of
    // an overlapping copy, -Wrestrict, on a literal + a temporary string.)
    const std::string rule(13, '\304'), prompt = pad("Use CBC Encryption", '\304');
    // 13 + 17 + 13 cells: the title stands centred in the 43 inner columns.
    EXPECT_TRUE(cells_are(6, 17, "\332" + rule + "Configure Program" + rule + "\277", 0x1F));
    EXPECT_TRUE(cells_are(kBottom, 17, "\300" + prompt + "\331", 0x1F));
    // The shadow lies one column right of the border and starts one row below its top. Here the
    // attribute alone is compared; the row under the window is compared with its blanks.
    for (int r = 7; r <= 19; ++r)
        EXPECT_EQ(frame().at(r, 62).attr, 0x07) << r;
    EXPECT_TRUE(cells_are(19, 18, std::string(45, ' '), 0x07));
    // The explode effect: the first outline, at inner (11 / 3, 43 / 3), in the window colour.
    const bool exploded =
        std::any_of(script.frames.begin(), script.frames.end(), [](const kit::VScreen& s) {
            // Whole-number division gives 3 and 14 for the upper left corner; the lower right one
            // is at 11 - 3 = 8 and 43 - 14 = 29. All frames are searched, since the outline is
            // gone by the time the dialog is complete.
            return s.at(kInnerTop + 3, kInnerLeft + 14) == kit::Cell{0xDA, 0x1A} &&
                   s.at(kInnerTop + 8, kInnerLeft + 29) == kit::Cell{0xD9, 0x1A};
        });
    EXPECT_TRUE(exploded);
}

// Shows how stored values become marks: zero is the first member of a pair and any other value the
// second. KeyLength 0x8000 is negative as a 16-bit number and still means long, so a test for
// "greater than zero" would fail here.
TEST_F(SetupDialogTest, MarksFollowTheSettingsSpaceAndClicks) {
    // clang-format off
    const struct {
        const char* what;
        Bytes file;
        std::vector<int> keys; // before the Escape
        const char* marks;     // CBC, ECB, short, long
    } cases[] = {
        {"CBC and short", with_reserved({0, 0, 0, 0}), {}, "v v "},
        {"ECB and long", with_reserved({1, 0, 1, 0}), {}, " v v"},
        {"EncType 5 is ECB, KeyLength 0x8000 long", with_reserved({5, 0, 0, 0x80}), {}, " v v"},
        {"Space on ECB clears CBC", with_reserved({0, 0, 0, 0}), {kit::kKeyDown, kSpace}, " vv "},
        {"Space on long clears short", with_reserved({0, 0, 0, 0}),
         {kit::kKeyDown, kit::kKeyDown, kit::kKeyDown, kSpace}, "v  v"},
        {"Space on a marked member", with_reserved({0, 0, 0, 0}),
         {kSpace, kit::kKeyDown, kit::kKeyDown, kSpace}, "v v "},
        {"Space on CBC again", with_reserved({1, 0, 0, 0}), {kit::kKeyDown, kit::kKeyUp, kSpace},
         "v v "},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.file);
        // The table is const, so the Escape that ends each run is added to a copy.
        std::vector<int> keys = c.keys;
        keys.push_back(kit::kKeyEsc);
        EXPECT_EQ(run(keys), 0);
        // Inner positions of the four opening brackets; the mark is one column further right. For
        // CBC that is screen cell (8, 25).
        const int rows[] = {1, 2, 4, 5}, cols[] = {6, 6, 1, 1};
        std::string marks;
        for (int i = 0; i < 4; ++i) {
            const unsigned char ch = frame().at(kInnerTop + rows[i], kInnerLeft + cols[i] + 1).ch;
            marks += ch == 0xFB ? 'v' : ch == ' ' ? ' ' : '?';
        }
        EXPECT_EQ(marks, c.marks);
        // Drops this row's frames, so that the frame count checked in run() belongs to the next
        // run alone.
        script.frames.clear();
    }
}

// Inner (5, 2) is the mark cell of the long member. One click makes it current and marks it, and
// the short member above loses its mark.
TEST_F(SetupDialogTest, AClickMarksTheMemberItHits) {
    load(with_reserved({0, 0, 0, 0}));
    EXPECT_EQ(run({qtest::click(kInnerTop + 5, kInnerLeft + 2), kit::kKeyEsc}), 0);
    EXPECT_TRUE(cells_are(kInnerTop + 4, kInnerLeft + 1, "[ ]", 0x1B));
    EXPECT_TRUE(cells_are(kInnerTop + 5, kInnerLeft + 1, "[\373]", 0x70));
}

// Each row ends with Escape and compares the bottom border and the colour of the field reached.
// Tab and Left leave a member where it is, while Right does move from Keep to Abort. Home goes to
// CBC, the first field here.
TEST_F(SetupDialogTest, PromptLineFollowsTheCurrentField) {
    using namespace kit;
    const int enter = kKeyEnter, down = kKeyDown;
    // clang-format off
    const struct {
        std::vector<int> keys;
        const char* prompt;
        int row, col; // inner position of the field that is current
    } cases[] = {
        {{}, "Use CBC Encryption", 1, 6},
        {{down}, "Use ECB Encryption", 2, 6},
        {{down, down}, "Use short encryption keys", 4, 1},
        {{enter, enter, enter}, "Use long encryption keys", 5, 1},
        {{enter, enter, enter, enter}, "Keep changes", 9, 7}, // Enter on the fourth member
        {{enter, enter, enter, enter, kKeyRight}, "Abort changes", 9, 31},
        {{kKeyTab, kKeyShiftTab, kKeyLeft, kKeyRight, kKeyUp}, "Use CBC Encryption", 1, 6},
        {{down, kKeyTab, kKeyLeft}, "Use ECB Encryption", 2, 6},
        {{key_from_char('k')}, "Keep changes", 9, 7},
        {{down, down, key_from_char('K')}, "Keep changes", 9, 7},
        {{key_from_char('a')}, "Abort changes", 9, 31},
        {{key_from_char('z'), kKeyPgDn}, "Use CBC Encryption", 1, 6},
        {{kKeyEnd}, "Abort changes", 9, 31},
        {{down, down, kKeyHome}, "Use CBC Encryption", 1, 6},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        load(with_reserved({0, 0, 0, 0}));
        std::vector<int> keys = c.keys;
        keys.push_back(kKeyEsc);
        EXPECT_EQ(run(keys), 0);
        EXPECT_TRUE(cells_are(kBottom, kInnerLeft, pad(c.prompt, '\304'), 0x1F));
        // One column past the field's start is the mark of a member or the second letter of Keep
        // or Abort. The first letter is a hot letter and can have a colour of its own.
        EXPECT_EQ(frame().at(kInnerTop + c.row, kInnerLeft + c.col + 1).attr, 0x70);
        script.frames.clear();
    }
}

// Keep writes the members' 0 or 1 to record and file; every other way out leaves the file alone
// and gives the record its loaded values back. EncType 5 thus becomes 1 on Keep, even with no mark
// changed, but stays 5 after Abort.
TEST_F(SetupDialogTest, KeepWritesTheRecordAndLeavingRestoresIt) {
    using namespace kit;
    // From CBC: Down and Space mark ECB, two more Downs pass the short member and reach the long
    // one, and Space marks it. The current field is then the fourth.
    const std::vector<int> ecb_long = {kKeyDown, kSpace, kKeyDown, kKeyDown, kSpace};
    const Bytes zeros = with_reserved({0, 0, 0, 0});
    // Inner (9, 8) is the second letter of Keep. The press alone chooses it, so no key follows in
    // that row.
    const int keep_press = qtest::press(kInnerTop + 9, kInnerLeft + 8);
    // Takes the keys by value, so ecb_long stays unchanged for the next row.
    auto then = [](std::vector<int> keys, std::initializer_list<int> more) {
        keys.insert(keys.end(), more);
        return keys;
    };
    // clang-format off
    const struct {
        const char* what;
        Bytes file;
        std::vector<int> input;
        int value;
        Bytes after;                // the file afterwards
        std::int16_t enc_type, key_length; // the record afterwards
    } cases[] = {
        {"ECB and long, Keep", zeros, then(ecb_long, {key_from_char('k'), kKeyEnter}), 1,
         with_reserved({1, 0, 1, 0}), 1, 1},
        {"ECB and long, a click on Keep", zeros, then(ecb_long, {keep_press}), 1,
         with_reserved({1, 0, 1, 0}), 1, 1},
        {"ECB and long, Abort", zeros, then(ecb_long, {key_from_char('a'), kKeyEnter}), 0, zeros,
         0, 0},
        {"ECB and long, Escape", zeros, then(ecb_long, {kKeyEsc}), 0, zeros, 0, 0},
        {"ECB and long, a click outside", zeros, then(ecb_long, {qtest::press(2, 2)}), 0, zeros,
         0, 0},
        {"CBC and short, Keep", with_reserved({1, 0, 1, 0}),
         {kSpace, kKeyDown, kKeyDown, kSpace, kKeyEnd, kKeyLeft, kKeyEnter}, 1, zeros, 0, 0},
        {"EncType 5, Keep without changes writes 1", with_reserved({5, 0, 0, 0}),
         {key_from_char('K'), kKeyEnter}, 1, with_reserved({1, 0, 0, 0}), 1, 0},
        {"EncType 5, Abort keeps 5", with_reserved({5, 0, 0, 0}), {kKeyEnd, kKeyEnter}, 0,
         with_reserved({5, 0, 0, 0}), 5, 0},
        {"EncType 5 and KeyLength -1, CBC then Escape", with_reserved({5, 0, 0xFF, 0xFF}),
         {kSpace, kKeyEsc}, 0, with_reserved({5, 0, 0xFF, 0xFF}), 5, -1},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.file);
        EXPECT_EQ(run(c.input), c.value);
        EXPECT_EQ(file_bytes(), c.after);
        EXPECT_EQ(ConfigRecord.EncType, c.enc_type);
        EXPECT_EQ(ConfigRecord.KeyLength, c.key_length);
        // The low byte comes first: 0xAA, 0xBB is the word 0xBBAA. The cast makes it the same
        // negative 16-bit value as in the record.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ConfigRecord.Reserved[i],
                      static_cast<std::int16_t>(kReserved[2 * i] | kReserved[2 * i + 1] << 8));
        script.frames.clear();
    }
}

int help_chapter = -1, help_paragraph = -1;
std::int16_t record_help(std::int16_t chapter, std::int16_t paragraph) {
    help_chapter = chapter;
    help_paragraph = paragraph;
    return 0;
}

// Paragraphs count the fields from 1 in the order they are visited: the four members, then Keep as
// 5 and Abort as 6.
TEST_F(SetupDialogTest, F1AsksForChapter5AndTheFieldsPosition) {
    using namespace kit;
    // clang-format off
    const struct {
        std::vector<int> keys;
        int paragraph;
    } cases[] = {
        {{}, 1},
        {{kKeyDown}, 2},
        {{kKeyDown, kKeyDown}, 3},
        {{kKeyEnter, kKeyEnter, kKeyEnter}, 4}, // the long member
        {{key_from_char('k')}, 5},
        {{kKeyEnd}, 6}, // Abort
    };
    // clang-format on
    load(with_reserved({0, 0, 0, 0}));
    set_help_request(record_help);
    for (const auto& c : cases) {
        // Set back before each run, so a run that asks for no help cannot pass on the numbers of
        // the run before.
        help_chapter = help_paragraph = -1;
        std::vector<int> keys = c.keys;
        keys.push_back(kKeyF1);
        // F1 does not end the dialog, so it still needs an Escape.
        keys.push_back(kKeyEsc);
        EXPECT_EQ(run(keys), 0);
        EXPECT_EQ(help_chapter, 5);
        EXPECT_EQ(help_paragraph, c.paragraph);
        script.frames.clear();
    }
    set_help_request(nullptr);
}

// A display that notes when the error pop-up stands over the dialog.
class Watcher final : public kit::Backend {
  public:
    explicit Watcher(std::initializer_list<int> keys) : keys_(keys) {}
    void present(const kit::VScreen& s) override {
        // Collected over all rows of one frame: title and message stand on different rows but must
        // be visible at the same time.
        bool dialog = false, error = false;
        for (int r = 0; r < kit::kRows; ++r) {
            std::string row;
            for (int c = 0; c < kit::kCols; ++c)
                row += static_cast<char>(s.at(r, c).ch);
            dialog = dialog || row.find("Configure Program") != std::string::npos;
            error = error || row.find(" Could not access configuration") != std::string::npos;
        }
        // Written to stderr because the dialog runs in the child process of EXPECT_EXIT, which
        // compares that stream with the expected text.
        if (dialog && error) std::fputs("error over the dialog\n", stderr);
    }
    kit::Event read_event() override {
        // Throws when the keys run out, so a dialog that waits for more input ends the test
        // instead of hanging it.
        if (keys_.empty()) throw kit::ScriptExhausted();
        kit::Event e;
        e.key = keys_.front();
        keys_.pop_front();
        return e;
    }
    // Pauses are skipped, which keeps the opening effect from slowing the test.
    void pause_ms(int) override {}
    void close() override {}

  private:
    std::deque<int> keys_;
};

TEST_F(SetupDialogTest, KeepThatCannotWriteEndsWithError1OverTheDialog) {
    load(with_reserved({0, 0, 0, 0}));
    // The path is changed after a good load, to a directory that does not exist. The dialog
    // therefore opens normally and the failure comes when Keep writes the file.
    std::snprintf(ConfigPath, sizeof ConfigPath, "%s",
                  scratch_.path("missing/quillok.cfg").c_str());
    const auto keep = [] {
        // The fixture's display is closed first so that the Watcher can take its place. This
        // happens in the child process, so the test's own display is not touched.
        kit::close_display();
        // The letter moves to Keep, the first Enter chooses it and the second closes the error
        // pop-up.
        Watcher watcher{kit::key_from_char('k'), kit::kKeyEnter, kit::kKeyEnter};
        kit::open_display(&watcher);
        set_shutdown_hook(shut_down);
        setup_dialog();
    };
    // Both must hold: exit code 1, and a frame in which the message stood while the dialog was
    // still on the screen.
    EXPECT_EXIT(keep(), ::testing::ExitedWithCode(1), "error over the dialog");
}

} // namespace
