// help_open: only a plain file of a bounded size is the help file, and
// whatever else stands under its name is refused at once, never read or
// waited on: a link to /dev/zero (an endless read), a FIFO (an open that
// waits for a writer), a sparse file of 2 GiB (seconds of scanning).
#include "help/help_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

enum class Made {
    Plain,
    LinkToPlain,
    LinkToZero,
    Fifo,
    Directory,
    Sparse2GiB,
    AtTheLimit,
    Missing
};

struct OpenCase {
    const char* name;
    Made made;
    bool opens;
    int error;          // errno when it fails with one
    const char* reason; // the reason when it fails without one
};

void make(const std::string& path, Made m, const std::string& dir) {
    switch (m) {
    case Made::Plain:
        std::ofstream(path) << "%%\n%%\n";
        break;
    case Made::LinkToPlain:
        std::ofstream(dir + "/real.hlp") << "%%\n%%\n";
        fs::create_symlink(dir + "/real.hlp", path);
        break;
    case Made::LinkToZero:
        fs::create_symlink("/dev/zero", path);
        break;
    case Made::Fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
    case Made::Directory:
        fs::create_directory(path);
        break;
    case Made::Sparse2GiB:
    case Made::AtTheLimit: {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, m == Made::Sparse2GiB ? 2L << 30 : kHelpFileLimit), 0);
        ::close(fd);
        break;
    }
    case Made::Missing:
        break;
    }
}

const OpenCase kCases[] = {
    {"APlainFile", Made::Plain, true, 0, nullptr},
    {"ALinkToAPlainFile", Made::LinkToPlain, true, 0, nullptr},
    {"APlainFileOfTheLargestSize", Made::AtTheLimit, true, 0, nullptr},
    {"ALinkToDevZero", Made::LinkToZero, false, 0, "not a plain file"},
    {"AFifo", Made::Fifo, false, 0, "not a plain file"},
    {"ADirectory", Made::Directory, false, 0, "not a plain file"},
    {"ASparseFileOf2GiB", Made::Sparse2GiB, false, 0, "larger than a help file can be (64 MiB)"},
    {"Missing", Made::Missing, false, ENOENT, nullptr},
};

class HelpOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(HelpOpen, OnlyAPlainFileOfABoundedSize) {
    const OpenCase& c = GetParam();
    qtest::ScratchDir t{"quillok-help-open"};
    const std::string path = t.path("quillok.hlp");
    make(path, c.made, t.dir());
    int error = -1;
    const char* reason = "unset";
    std::FILE* f = help_open(path.c_str(), error, reason);
    EXPECT_EQ(f != nullptr, c.opens);
    EXPECT_EQ(error, c.error);
    EXPECT_STREQ(reason, c.reason);
    if (f != nullptr) {
        // Reads wait again as for any file: the descriptor is not left
        // non-blocking.
        EXPECT_EQ(fcntl(fileno(f), F_GETFL) & O_NONBLOCK, 0);
        std::fclose(f);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HelpOpen, ::testing::ValuesIn(kCases),
                         [](const auto& c) { return std::string(c.param.name); });

} // namespace
