// The pop-up at the end of a set of files, cell by cell: the counts, each
// failure with its reason and its kept result (the .whole name and the cp
// line), the names passed over; a long one scrolls, and Enter closes it.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "crypt/set_report.h"
#include "kit/keys.h"
#include "kit/palette.h"
#include "kit/popup.h"
#include "kit/text_window.h"
#include "support/screen_test.h"

namespace {

using qtest::cells_are;

class SetReportTest : public qtest::HeadlessScreen {
  protected:
    void SetUp() override {
        qtest::HeadlessScreen::SetUp();
        kit::set_popup_shadow(kit::palette::kPopupShadow);
        script.record_frames = true;
    }
    void TearDown() override {
        kit::set_popup_shadow(-1);
        qtest::HeadlessScreen::TearDown();
    }
    // The screen as it stood when the pop-up read its n-th key.
    void at_key(std::size_t n) { qtest::use_frame(&script.reads.at(n)); }
};

file_set::FileEnd end_of(std::size_t index, file_set::Verdict verdict = file_set::Verdict::Done) {
    file_set::FileEnd end;
    end.index = index;
    end.verdict = verdict;
    return end;
}

// Lines as the pop-up holds them, and the window they make: centred, as
// wide as the widest line, framed, with a shadow.
struct Shown {
    std::vector<std::string> lines;
    int width = 0, top = 0, left = 0;
    explicit Shown(std::vector<std::string> l, int rows_shown) : lines(std::move(l)) {
        for (const std::string& line : lines)
            width = std::max(width, static_cast<int>(line.size()));
        top = (kit::kRows - rows_shown - 2) / 2;
        left = (kit::kCols - width - 2) / 2;
    }
    std::string row(std::size_t i) const {
        return lines[i] + std::string(static_cast<std::size_t>(width) - lines[i].size(), ' ');
    }
};

TEST_F(SetReportTest, SaysWhatWasDoneWhatFailedWhyAndWhereTheResultIs) {
    const std::vector<file_set::Entry> files = {
        {"/w/a.txt", 10}, {"/w/b.txt", 20}, {"/w/c\x1b[2J.txt", 30}, {"/w/d/a.txt", 10}};
    SetReport report(files);
    file_set::Found found;
    found.skipped.push_back({"/w/d/link", "a symbolic link"});
    report.walked(found);

    report.ended(end_of(0));
    // b's overwrite failed part way: its whole result is kept, with the
    // command that puts it in place.
    file_set::FileEnd b = end_of(1, file_set::Verdict::Failed);
    b.step = {.outcome = in_place::Outcome::Write,
              .error = ENOSPC,
              .path = "/w/b.txt",
              .kept = "/t/TMP7.b.txt.whole",
              .what = in_place::Kept::Overwrite};
    char note[1024];
    in_place::kept_note(b.step, "/w/b.txt", note, sizeof note);
    b.note = note;
    report.ended(b);
    // A name with an escape sequence is quoted, never sent as it is.
    file_set::FileEnd c = end_of(2, file_set::Verdict::Failed);
    c.transform = {.result = transform::Result::BadFinalBlock};
    report.ended(c);
    report.ended(end_of(3, file_set::Verdict::Skipped)); // the same file as a.txt
    EXPECT_EQ(report.done(), 1u);
    EXPECT_EQ(report.failed(), 2u);
    EXPECT_EQ(report.skipped(), 2u);

    const Shown s(
        {
            "1 file encrypted, 2 failed, 2 skipped.",
            "",
            "Failed:",
            "  /w/b.txt: No space left on device",
            "    /w/b.txt was not written back whole; its whole result is in",
            "    /t/TMP7.b.txt.whole: quillok --recover /t puts it in place (or cp --",
            "    /t/TMP7.b.txt.whole /w/b.txt)",
            "  '/w/c'$'\\e''[2J.txt': wrong pass phrase, wrong mode or not an encrypted",
            "    file",
            "",
            "Skipped:", // by name, whether the walk or the run passed it over
            "  /w/d/a.txt: the same file as /w/a.txt",
            "  /w/d/link: a symbolic link",
        },
        13);
    std::string expected;
    for (const std::string& l : s.lines)
        expected += (expected.empty() ? "" : "\n") + l;
    EXPECT_EQ(report.text(true), expected);

    script.key(kit::kKeyEnter);
    report.show(true);
    EXPECT_EQ(script.pending(), 0u);
    at_key(0);
    EXPECT_TRUE(cells_are(s.top, s.left, "\332", kit::palette::kTextWindow));
    const int title = s.left + 1 + (s.width - 7) / 2;
    EXPECT_TRUE(cells_are(s.top, title, "Encrypt", kit::palette::kTextWindow));
    for (std::size_t i = 0; i < s.lines.size(); ++i)
        EXPECT_TRUE(cells_are(s.top + 1 + static_cast<int>(i), s.left + 1, s.row(i),
                              kit::palette::kTextWindow))
            << i;
    // The prompt on the bottom edge, no scroll bar, and the shadow.
    const int bottom = s.top + 14;
    EXPECT_TRUE(cells_are(bottom, s.left, "\300Press Enter\304", kit::palette::kTextWindow));
    EXPECT_TRUE(cells_are(s.top + 1, s.left + s.width + 1, "\263", kit::palette::kTextWindow));
    EXPECT_TRUE(cells_are(s.top + 1, s.left + s.width + 2, " ", kit::palette::kPopupShadow));
    EXPECT_TRUE(cells_are(bottom + 1, s.left + 1, " ", kit::palette::kPopupShadow));
    // Closed, it leaves the screen as it was.
    qtest::use_frame(nullptr);
    EXPECT_TRUE(cells_are(s.top + 1, s.left + 1, std::string(10, ' '), kit::palette::kPlain));
}

TEST_F(SetReportTest, ALongReportScrollsAndEscClosesItToo) {
    std::vector<file_set::Entry> files = {{"/w/only.txt", 1}};
    SetReport report(files);
    file_set::Found found;
    for (int i = 0; i < 50; ++i)
        found.skipped.push_back({"/w/dir/link" + std::to_string(100 + i), "a symbolic link"});
    report.walked(found);
    report.ended(end_of(0));
    // 53 lines in the 23 rows of a pop-up with a shadow.
    std::vector<std::string> lines = {"1 file decrypted, 0 failed, 50 skipped.", "", "Skipped:"};
    for (int i = 0; i < 50; ++i)
        lines.push_back("  /w/dir/link" + std::to_string(100 + i) + ": a symbolic link");
    const Shown s(lines, 23);
    EXPECT_EQ(s.top, 0);

    script.key(kit::kKeyPgDn).key(kit::kKeyEnd).key(kit::kKeyUp).key(kit::kKeyEsc);
    report.show(false);
    EXPECT_EQ(script.pending(), 0u);
    const int bar = s.left + s.width + 1;
    at_key(0);
    EXPECT_TRUE(cells_are(0, s.left + 1 + (s.width - 7) / 2, "Decrypt", kit::palette::kTextWindow));
    EXPECT_TRUE(cells_are(1, s.left + 1, s.row(0), kit::palette::kTextWindow));
    EXPECT_TRUE(cells_are(23, s.left + 1, s.row(22), kit::palette::kTextWindow));
    EXPECT_TRUE(cells_are(1, bar, "\036", kit::palette::kTextWindow));
    EXPECT_TRUE(cells_are(23, bar, "\037", kit::palette::kTextWindow));
    EXPECT_TRUE(cells_are(2, bar, "\333", kit::palette::kTextWindow)); // the thumb at the top
    at_key(1);                                                         // after PgDn: a page on
    EXPECT_TRUE(cells_are(1, s.left + 1, s.row(23), kit::palette::kTextWindow));
    at_key(2); // after End: the last line at the foot
    EXPECT_TRUE(cells_are(23, s.left + 1, s.row(52), kit::palette::kTextWindow));
    EXPECT_TRUE(cells_are(22, bar, "\333", kit::palette::kTextWindow)); // the thumb at the foot
    at_key(3);                                                          // after Up
    EXPECT_TRUE(cells_are(23, s.left + 1, s.row(51), kit::palette::kTextWindow));
}

// The walk's failures and a failed temporary file are failures too, each
// with its reason; a notice about TMP is given once.
TEST(SetReportText, WalkErrorsTemporaryFilesAndNotices) {
    const std::vector<file_set::Entry> files = {{"/w/a", 1}, {"/w/b", 1}};
    SetReport report(files);
    file_set::Found found;
    found.errors.push_back({"/w/closed", EACCES});
    report.walked(found);
    file_set::FileEnd a = end_of(0, file_set::Verdict::Failed);
    a.step = {
        .outcome = in_place::Outcome::Output, .error = EROFS, .path = "/t/TMP3", .temp = true};
    a.temp_notice = "TMP=/x is not used: not a directory";
    report.ended(a);
    file_set::FileEnd b = end_of(1, file_set::Verdict::Failed);
    // Its partial temporary file could not be removed after the failed
    // write: the write is the reason, the note says what is left.
    b.transform = {.result = transform::Result::WriteError, .error = EIO};
    b.temp_path = "/t/TMP4";
    b.step = {.outcome = in_place::Outcome::Write,
              .error = EACCES,
              .path = "/t/TMP4",
              .kept = "/t/TMP4",
              .what = in_place::Kept::Partial,
              .temp = true};
    b.note = "quillok: /t/TMP4 was left: it holds part of the result; delete it";
    b.temp_notice = a.temp_notice;
    report.ended(b);
    EXPECT_EQ(report.text(false), "0 files decrypted, 3 failed, 0 skipped.\n"
                                  "\n"
                                  "Failed:\n" // by name, the walk's with the run's
                                  "  /w/a: /t/TMP3: Read-only file system\n"
                                  "  /w/b: writing its temporary file /t/TMP4: Input/output error\n"
                                  "    /t/TMP4 was left: it holds part of the result; delete it\n"
                                  "  /w/closed: Permission denied\n"
                                  "\n"
                                  "Temporary files:\n"
                                  "TMP=/x is not used: not a directory");
}

// Files end in any order; each list of the pop-up is by name. A click
// outside leaves the report up: only Enter or Esc closes it.
TEST_F(SetReportTest, ListsAreByNameAndAClickOutsideLeavesItUp) {
    const std::vector<file_set::Entry> files = {{"/w/a", 1}, {"/w/b", 1}, {"/w/c", 1}, {"/w/d", 1}};
    SetReport report(files);
    for (std::size_t i : {3u, 1u, 2u, 0u}) {
        file_set::FileEnd e = end_of(i, file_set::Verdict::Failed);
        e.transform = {.result = transform::Result::ReadError, .error = EIO};
        report.ended(e);
    }
    EXPECT_EQ(report.text(false), "0 files decrypted, 4 failed, 0 skipped.\n\nFailed:\n"
                                  "  /w/a: Input/output error\n  /w/b: Input/output error\n"
                                  "  /w/c: Input/output error\n  /w/d: Input/output error");
    script.click(0, 0).key(kit::kKeyEsc);
    report.show(false);
    EXPECT_EQ(script.pending(), 0u);
    at_key(1); // after the click, the report still there
    bool up = false;
    for (int r = 0; r < kit::kRows; ++r)
        up = up || qtest::row_chars(r).find("0 files decrypted, 4 failed") != std::string::npos;
    EXPECT_TRUE(up);
}

// Marks that stand for no file (an empty directory): the pop-up says why
// there is nothing to do.
TEST_F(SetReportTest, MarksOfNoFileSayWhy) {
    SetReport report({});
    report.walked({});
    EXPECT_EQ(report.text(true), "0 files encrypted, 0 failed, 0 skipped.\n\n"
                                 "The marks stand for no file: the marked directories hold no\n"
                                 "plain file to encrypt.");
    // A walk that passed names over says those instead.
    file_set::Found found;
    found.skipped.push_back({"/w/d/link", "a symbolic link"});
    SetReport passed({});
    passed.walked(found);
    EXPECT_EQ(passed.text(true), "0 files encrypted, 0 failed, 1 skipped.\n\nSkipped:\n"
                                 "  /w/d/link: a symbolic link");
}

} // namespace
