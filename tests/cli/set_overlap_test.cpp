// Runs over one tree at once, and a run over what a stopped run left:
// every temporary file of a run is its own (locked, and passed over by the
// others' walks), so ten -e -i -r runs side by side, their temporary files
// beside the files, leave every file whole, and each file is encrypted
// exactly as many times as the runs say "encrypted" of it. A run after a
// kill passes over the leftover TMP<n> and TMP<n>.<name>.whole, saying so,
// and leaves them as they are.
#include <gtest/gtest.h>

#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/set_fixture.h"

namespace {

namespace fs = std::filesystem;
using settest::kPhrase;

constexpr int kRuns = 10;
// The walk's reason for a temporary name it passes over.
constexpr char kTempSkip[] = "a temporary file of a run, in use or left over";

// `cipher` deciphered `times` times under kPhrase (CBC): the plain text, or
// "(bad final block)" where one layer does not open.
std::string peeled(std::string cipher, long times) {
    const std::string key = clitest::short_key_hex(kPhrase);
    for (long i = 0; i < times && cipher != "(bad final block)"; ++i)
        cipher = clitest::openssl_decrypt(false, key, cipher);
    return cipher;
}

// Every temporary name below `dir`.
std::vector<std::string> temps_below(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().starts_with("TMP")) out.push_back(e.path().string());
    return out;
}

TEST(SetOverlap, TenRunsOverOneTreeLeaveEveryFileWholeAndEveryLineTrue) {
    settest::Scene s;
    for (unsigned i = 0; i < 30; ++i)
        s.add("d" + std::to_string(i % 3) + "/f" + std::to_string(i),
              settest::content(i % 5 == 0 ? 300000 + i : 100 * i, i));
    // TMP and TMPDIR empty: every temporary file lives beside its file,
    // in the tree the other runs walk.
    clitest::Command cmd{.env = {"TMP=", "TMPDIR="}};
    cmd.argv = {clitest::exe(), "-e", "-k", kPhrase, "-i", "-r", "--keep-going", s.root};
    std::vector<std::unique_ptr<clitest::Child>> runs;
    for (int i = 0; i < kRuns; ++i)
        runs.push_back(std::make_unique<clitest::Child>(cmd));
    std::map<std::string, long> encrypted; // lines "<path>: encrypted" of all runs
    for (auto& run : runs) {
        const clitest::Result r = run->finish();
        EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status << "\n" << r.err;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);) {
            constexpr std::string_view kDone = ": encrypted";
            if (line.ends_with(kDone)) {
                ++encrypted[line.substr(9, line.size() - 9 - kDone.size())];
                continue;
            }
            // Else another run's hold on a file or a temporary file, or
            // the summary: nothing else fails.
            const bool held = line.ends_with(": is being processed by another run") ||
                              line.ends_with(std::string(": skipped: ") + kTempSkip) ||
                              line.find(" skipped, ") != std::string::npos;
            EXPECT_TRUE(held) << line;
        }
    }
    for (const auto& [path, plain] : s.files) {
        const long times = encrypted[path];
        EXPECT_GE(times, 1) << path;
        EXPECT_EQ(peeled(clitest::read_file(path), times), plain)
            << path << " is not " << times << " encryptions of its plain text";
    }
    EXPECT_TRUE(temps_below(s.root).empty());
}

// What a killed run leaves: a partial TMP<n> and a whole result under its
// .whole name, one of them still locked as a run at work holds it. The
// next run passes over both with a line each, leaves their bytes, and
// encrypts every file once.
TEST(SetOverlap, ARunAfterAKillPassesOverWhatTheKilledRunLeft) {
    settest::Scene s;
    s.add("big", settest::content(50000, 1));
    s.add("small", settest::content(10, 2));
    const std::string partial = s.root + "/TMP4242", whole = s.root + "/TMP4243.big.whole";
    clitest::write_file(partial, settest::content(4096, 3));
    clitest::write_file(whole, settest::content(50008, 4));
    const int held = open(whole.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

    const clitest::Result r = s.quillok({"-e", "-k", kPhrase, "-i", "-r", s.root});
    close(held);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& t : {partial, whole})
        EXPECT_NE(r.err.find("quillok: " + t + ": skipped: " + kTempSkip + "\n"), std::string::npos)
            << r.err;
    EXPECT_TRUE(r.err.ends_with("quillok: 2 files encrypted, 2 skipped, 0 failed\n")) << r.err;
    EXPECT_EQ(clitest::read_file(partial), settest::content(4096, 3));
    EXPECT_EQ(clitest::read_file(whole), settest::content(50008, 4));
    EXPECT_TRUE(settest::whole_encryption(clitest::read_file(s.root + "/big"),
                                          s.files.at(s.root + "/big")));
    EXPECT_TRUE(settest::whole_encryption(clitest::read_file(s.root + "/small"),
                                          s.files.at(s.root + "/small")));

    // Named alone, as a shell's glob would name it, it is refused too.
    const clitest::Result one = s.quillok({"-e", "-k", kPhrase, "-i", partial});
    EXPECT_EQ(one.status, 2) << one.err;
    EXPECT_NE(one.err.find("is a temporary file of a run"), std::string::npos) << one.err;
    EXPECT_EQ(clitest::read_file(partial), settest::content(4096, 3));
}

} // namespace
