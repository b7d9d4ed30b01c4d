// The plain text does not survive in the file system's free blocks: on a
// file system that overwrites in place (ext2, on a loop device), the blocks
// that held the plain text hold the encryption afterwards. Needs root (to
// mount) and a loop device; skipped with a message otherwise.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/harness.h"
#include "e2e/program.h"

namespace {

namespace fs = std::filesystem;
using e2e::Key;
using e2e::PtyTerm;

constexpr int kLines = 2000;

std::string line(int i) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "plain line %04d of a letter that nobody else may read\n", i);
    return buf;
}

// How many of the plain text's lines stand anywhere in the image.
int lines_found(const std::string& image) {
    const std::string bytes = qtest::read_file(image);
    int found = 0;
    for (int i = 0; i < kLines; ++i)
        if (bytes.find(line(i)) != std::string::npos) ++found;
    return found;
}

bool run(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(OldBlocks, EncryptionOverwritesThePlainTextOnExt2) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount an ext2 image on a loop device";
    qtest::ProgramDir program;
    const std::string image = program.path("fs.ext2");
    const std::string mnt = program.path("mnt");
    fs::create_directory(mnt);
    if (!run("truncate -s 16M " + image) || !run("mkfs.ext2 -q -F " + image))
        GTEST_SKIP() << "mkfs.ext2 (e2fsprogs) is not available";
    const std::string mount_cmd = "mount -o loop " + image + " " + mnt;
    if (!run(mount_cmd)) GTEST_SKIP() << "no loop device can be mounted here";

    std::string plain;
    for (int i = 0; i < kLines; ++i)
        plain += line(i);
    qtest::write_file(mnt + "/letter.txt", plain);
    ASSERT_TRUE(run("umount " + mnt));
    // (A line that crosses a block boundary may be split between blocks.)
    ASSERT_GT(lines_found(image), kLines * 9 / 10) << "the check finds the plain text";

    ASSERT_TRUE(run(mount_cmd));
    e2e::PtyOptions o;
    o.cwd = mnt;
    o.set_env("TMP", program.dir); // the temporary file off the image
    PtyTerm t({program.exe}, o);
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    t.send("e");
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::shows(t, " Select file "));
    t.key(Key::Backspace, 3);
    t.send("letter.txt");
    t.key(Key::Enter);
    for (const char* title : {"Enter Password", "Verify Password"}) {
        ASSERT_TRUE(e2e::shows(t, title));
        t.send("Secret1");
        t.key(Key::Enter);
        t.key(Key::Enter);
    }
    ASSERT_TRUE(e2e::shows(t, "Are you sure?"));
    const qtest::FileStamp before = qtest::stamp(mnt + "/letter.txt");
    t.send("y");
    t.key(Key::Enter);
    ASSERT_TRUE(qtest::run_over(t, mnt + "/letter.txt", before, program.dir));
    qtest::leave(t);
    EXPECT_EQ(fs::file_size(mnt + "/letter.txt"), (plain.size() / 8 + 1) * 8);
    ASSERT_TRUE(run("umount " + mnt));

    EXPECT_EQ(lines_found(image), 0) << "plain text left in the image's blocks";
}

} // namespace
