// A set of files through the in-place steps across jobs: byte for byte
// back after an encryption and a decryption, whatever the jobs and the
// mode; a failure that stops the set or not; two names of one file; the
// thread budget; and what the Watcher is told, on which thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/file_set_fixture.h"

namespace {

using file_set::Verdict;
using qtest::Bytes;
using qtest::FileSet;
using qtest::Recorder;
using transform::Mode;
using transform::Operation;

// Every entry ended once, started before it ended, and the progress rose
// to the whole set.
void expect_whole_account(const Recorder& r, std::size_t files, std::uint64_t bytes) {
    EXPECT_FALSE(r.other_thread);
    std::set<std::size_t> ended;
    for (const auto& e : r.ends)
        EXPECT_TRUE(ended.insert(e.index).second) << "ended twice: " << e.index;
    EXPECT_EQ(ended.size(), files);
    std::uint64_t last = 0;
    std::size_t last_files = 0;
    for (const auto& p : r.moves) {
        EXPECT_GE(p.bytes_done, last);
        EXPECT_GE(p.files_done, last_files);
        EXPECT_LE(p.bytes_done, p.bytes);
        last = p.bytes_done;
        last_files = p.files_done;
    }
    ASSERT_FALSE(r.moves.empty());
    EXPECT_EQ(r.moves.back().files_done, files);
    EXPECT_EQ(r.moves.back().bytes_done, bytes);
    EXPECT_EQ(r.moves.back().bytes, bytes);
}

struct RoundTrip {
    Mode mode;
    unsigned jobs;
};

class SetRoundTrip : public FileSet, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(SetRoundTrip, EncryptsEveryFileAndDecryptsItBackByteForByte) {
    // Around the block and the chunk sizes, and a file of several chunks.
    const std::vector<std::size_t> sizes = {0, 1, 7, 8, 9, 262144, 262151, (3u << 20) + 5};
    const auto files = make_files(sizes);
    std::uint64_t bytes = 0;
    for (auto n : sizes)
        bytes += n;

    for (const Operation op : {Operation::Encrypt, Operation::Decrypt}) {
        auto s = settings(op, GetParam().jobs);
        s.mode = GetParam().mode;
        Recorder r;
        const file_set::Totals t = file_set::run(files, s, r);
        EXPECT_EQ(t.done, files.size());
        EXPECT_EQ(t.failed + t.skipped + t.not_begun, 0u);
        expect_whole_account(r, files.size(), bytes);
        for (const auto& e : r.ends)
            EXPECT_EQ(e.verdict, Verdict::Done) << files[e.index].path << ": " << e.note;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const Bytes now = qtest::read_bytes(files[i].path);
            if (op == Operation::Encrypt) {
                EXPECT_EQ(now.size(), 8 * (sizes[i] / 8 + 1)) << files[i].path;
                EXPECT_NE(now, originals[files[i].path]);
            } else {
                EXPECT_EQ(now, originals[files[i].path]) << files[i].path;
            }
        }
        // The set's entries keep the sizes found at the walk; the
        // decryption's progress still ends at them.
    }
    EXPECT_TRUE(qtest::temp_files(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(ModesAndJobs, SetRoundTrip,
                         ::testing::Values(RoundTrip{Mode::Cbc, 1}, RoundTrip{Mode::Cbc, 4},
                                           RoundTrip{Mode::Ecb, 1}, RoundTrip{Mode::Ecb, 3}),
                         [](const auto& param_info) {
                             return std::string(param_info.param.mode == Mode::Cbc ? "Cbc"
                                                                                   : "Ecb") +
                                    "Jobs" + std::to_string(param_info.param.jobs);
                         });

} // namespace
