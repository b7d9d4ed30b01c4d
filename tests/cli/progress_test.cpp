// The progress line on standard error: drawn in place while the data
// moves, cleared at the end, so that standard error holds no line of it
// afterwards.
#include <gtest/gtest.h>

#include <string>

#include "cli/runner.h"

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

TEST(Progress, IsNotShownUnlessAskedForOrOnATerminal) {
    clitest::TempDir dir;
    clitest::write_file(dir.path("in"), std::string(9u << 20, 'x'));
    const clitest::Result r =
        clitest::quillok({"-e", "-k", "Secret1", dir.path("in"), dir.path("out")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, ""); // standard error is a pipe here
}

} // namespace
