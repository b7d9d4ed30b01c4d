// The longest notes come whole: what a kept temporary file holds, said for
// the longest names there are, and the fatal error's lines with that note
// below them, as the full-screen program writes them when it ends.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "core/path.h"
#include "core/quote.h"
#include "engine/in_place.h"

namespace {

using in_place::Kept;

// A path of kPathSize - 1 bytes with the longest quoted form: printable
// bytes and control bytes in turn.
std::string longest_path(char letter) {
    std::string path = "/";
    while (path.size() < kPathSize - 1)
        path += path.size() % 2 == 1 ? letter : '\x01';
    return path;
}

TEST(KeptNoteDeathTest, LongestNamesComeWholeIntoTheNoteAndTheFatalLines) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string file = longest_path('f'), kept = longest_path('k');
    const std::string quoted_file = core::quoted(file), quoted_kept = core::quoted(kept);
    ASSERT_LT(quoted_file.size(), kQuotedPathSize);
    ASSERT_GT(quoted_file.size(), 4 * kPathSize) << "not the longest form";
    std::string word_kept, word_file;
    ASSERT_TRUE(core::shell_word(kept, word_kept) && core::shell_word(file, word_file));
    const std::string command = "cp -- " + word_kept + " " + word_file;
    struct Case {
        Kept what;
        std::string within;    // in the note, which ends with `end`
        std::string end;       // the note's end
        const char* fatal_end; // the end of the fatal lines, as a regular expression
    } const cases[] = {
        {Kept::Overwrite, command, " puts it in place (or " + command + ")",
         " puts it in place \\(or cp -- .*\\)\n$"},
        {Kept::Changed, command, " puts it in place (or " + command + ")",
         " puts it in place \\(or cp -- .*\\)\n$"},
        {Kept::Partial, quoted_kept + " was left", "; delete it", "; delete it\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.what));
        const in_place::Status s{.outcome = in_place::Outcome::Output,
                                 .error = EIO,
                                 .path = file.c_str(),
                                 .kept = kept.c_str(),
                                 .what = c.what};
        std::vector<char> buffer(kNoteSize);
        in_place::kept_note(s, file.c_str(), buffer.data(), buffer.size());
        const std::string note = buffer.data();
        EXPECT_NE(note.find(c.within), std::string::npos);
        EXPECT_TRUE(note.ends_with(c.end)) << note.substr(note.size() - 80);
        // The note as the second of the fatal lines, after the path's own
        // quoted whole.
        EXPECT_EXIT(
            {
                fatal_reset();
                set_fatal_reason(file.c_str(), EIO, nullptr, note.c_str());
                fatal_error(kFatalWrite);
            },
            ::testing::ExitedWithCode(kFatalWrite), c.fatal_end);
    }
}

} // namespace
