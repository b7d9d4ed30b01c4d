// The words of each outcome, as both programs show them: the file it
// concerns (the input, or the output for a failed write), why, and the
// line more where there is one.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/outcome.h"

namespace {

using transform::Result;

TEST(Outcome, EachTransformResultNamesItsFileAndWhy) {
    struct Case {
        Result result;
        // Zero where the expected reason is a fixed text and not an errno message.
        int error;
        const char* path;
        // A std::string, since strerror may reuse its buffer on the next call and the table makes
        // several; it also makes the check on why() compare text, not pointers.
        std::string why;
        bool more;
        // True for WriteError alone, the one case whose path is "out".
        bool output;
    } const cases[] = {
        {Result::ReadError, EIO, "in", std::strerror(EIO), false, false},
        {Result::WriteError, ENOSPC, "out", std::strerror(ENOSPC), false, true},
        {Result::BadFinalBlock, 0, "in", transform::kBadFinalBlockText, false, false},
        {Result::NoMemory, ENOMEM, "in", std::strerror(ENOMEM), true, false},
        {Result::Stopped, 0, "in", "interrupted", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.result));
        const outcome::Told t = outcome::of(transform::Outcome{c.result, c.error}, "in", "out");
        EXPECT_STREQ(t.path, c.path);
        EXPECT_EQ(t.why(), c.why);
        EXPECT_EQ(t.more != nullptr, c.more);
        EXPECT_EQ(t.output, c.output);
    }
    // A default Outcome gives a null path: there is no file to name.
    EXPECT_EQ(outcome::of(transform::Outcome{}, "in", "out").path, nullptr);
}

TEST(Outcome, AStepNamesItsOwnFileOrTheOneProcessed) {
    // The status carries its own path, so that one is told and not the "/w/f" passed beside it.
    const in_place::Status temp{
        .outcome = in_place::Outcome::Write, .error = EROFS, .path = "/t/TMP1", .temp = true};
    const outcome::Told a = outcome::of(temp, "/w/f");
    EXPECT_STREQ(a.path, "/t/TMP1");
    EXPECT_EQ(a.why(), std::string(std::strerror(EROFS)));
    EXPECT_TRUE(a.output);
    // With no path set, the name falls back to the second argument, and `reason` supplies the
    // words in place of an errno message.
    in_place::Status own{.outcome = in_place::Outcome::Input};
    own.reason = in_place::kChangedSinceWalk;
    const outcome::Told b = outcome::of(own, "/w/f");
    EXPECT_STREQ(b.path, "/w/f");
    EXPECT_STREQ(b.why(), in_place::kChangedSinceWalk);
    EXPECT_FALSE(b.output);
}

} // namespace
