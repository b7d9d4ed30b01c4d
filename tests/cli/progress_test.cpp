// The progress line on standard error: drawn in place while the data
// moves, cleared at the end, so that standard error holds no line of it
// afterwards.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cli/runner.h"
#include "e2e/harness.h"

namespace {

// What a terminal would show of the text: each carriage return starts
// the line over.
std::string last_line(const std::string& text) {
    const std::size_t cr = text.rfind('\r');
    return cr == std::string::npos ? text : text.substr(cr + 1);
}

TEST(Progress, IsDrawnWhileTheDataMovesAndClearedAtTheEnd) {
    clitest::TempDir dir;
    clitest::Child child(
        {.argv = {clitest::exe(), "-e", "-k", "Secret1", "--progress", "-", dir.path("out")},
         .stdin_pipe = true});
    // A pipe has no length: the line shows the bytes and the rate. It is
    // redrawn a few times a second, as data comes.
    const std::string chunk(8192, 'x');
    bool drawn = false;
    for (int i = 0; i < 400 && !drawn; ++i) {
        child.send(chunk);
        drawn = child.until([&] { return child.err().find("MB/s") != std::string::npos; }, 25);
    }
    ASSERT_TRUE(drawn) << child.err();
    EXPECT_EQ(child.err().rfind("\rencrypting ", 0), 0u) << child.err();
    child.close_stdin();
    const clitest::Result r = child.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    // Cleared: the last thing on the line is blank.
    EXPECT_EQ(last_line(r.err).find_first_not_of(' '), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), std::string::npos) << r.err;
}

// A set's line counts its files and bytes done of all; it is drawn again
// as each file ends, above the file's own line, and cleared before the
// summary.
TEST(Progress, OfASetCountsItsFilesAndBytes) {
    clitest::TempDir dir;
    for (const char* name : {"a", "b", "c"})
        clitest::write_file(dir.path(name), std::string(300000, *name));
    const clitest::Result r = clitest::quillok(
        {"-e", "-k", "Secret1", "--progress", "-i", dir.path("a"), dir.path("b"), dir.path("c")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\r3/3 files "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("/0.9 MB "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" MB/s "), std::string::npos) << r.err;
    const std::string summary = "quillok: 3 files encrypted, 0 skipped, 0 failed\n";
    EXPECT_TRUE(r.err.ends_with("\r" + summary)) << r.err;
    // Each file's line starts where a cleared progress line was.
    for (const char* name : {"a", "b", "c"})
        EXPECT_NE(r.err.find("\rquillok: " + dir.path(name) + ": encrypted\n"), std::string::npos)
            << r.err;
}

// A set's line fits the terminal whatever its width, down to 20 columns,
// with one column to spare so that it never wraps: the bar goes first,
// then the rate, the bytes of all and the time left; the files done and
// the percentage stay.
TEST(Progress, OfASetFitsTheTerminal) {
    clitest::TempDir dir;
    for (const char* name : {"a", "b", "c"})
        clitest::write_file(dir.path(name), std::string(300000, *name));
    struct Width {
        int cols;
        std::vector<std::string> shown; // in some drawing of the line
    };
    const Width widths[] = {
        {20, {"files 100%"}},
        {30, {"files 100%"}},
        {50, {"files 100%", " MB/s"}},
        {80, {"files 100% [", "] 0.9/0.9 MB", " MB/s"}},
        {200, {"files 100% [", "] 0.9/0.9 MB", " MB/s"}},
    };
    for (const Width& w : widths) {
        SCOPED_TRACE(w.cols);
        e2e::PtyOptions options;
        options.cols = w.cols;
        e2e::PtyTerm t({clitest::exe(), "-e", "-k", "Secret1", "--progress", "-i", dir.path("a"),
                        dir.path("b"), dir.path("c")},
                       options);
        ASSERT_TRUE(e2e::exits_with(t, 0)) << t.dump();
        // Every drawing of the set's line, between carriage returns.
        const std::string& out = t.output();
        std::vector<std::string> drawings;
        for (std::size_t at = out.find('\r'); at != std::string::npos;) {
            const std::size_t next = out.find_first_of("\r\n", at + 1);
            const std::string piece =
                out.substr(at + 1, next == std::string::npos ? next : next - at - 1);
            if (std::regex_search(piece, std::regex(R"(^\d+/3 files)"))) drawings.push_back(piece);
            at = next == std::string::npos ? next : out.find('\r', next);
        }
        ASSERT_FALSE(drawings.empty()) << out;
        for (const std::string& d : drawings)
            EXPECT_LT(d.find_last_not_of(' ') + 1, static_cast<std::size_t>(w.cols)) << d;
        for (const std::string& part : w.shown) {
            bool found = false;
            for (const std::string& d : drawings)
                found = found || d.find(part) != std::string::npos;
            EXPECT_TRUE(found) << part << "\n" << out;
        }
        // Back to the plain text for the next width.
        ASSERT_EQ(clitest::quillok({"-d", "-k", "Secret1", "-q", "-i", dir.path("a"), dir.path("b"),
                                    dir.path("c")})
                      .status,
                  0);
    }
}

TEST(Progress, IsNotShownUnlessAskedForOrOnATerminal) {
    clitest::TempDir dir;
    clitest::write_file(dir.path("in"), std::string(9u << 20, 'x'));
    const clitest::Result r =
        clitest::quillok({"-e", "-k", "Secret1", dir.path("in"), dir.path("out")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, ""); // standard error is a pipe here
}

} // namespace
