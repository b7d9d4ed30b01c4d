// A set of files through the in-place steps across jobs: byte for byte
// back after an encryption and a decryption, whatever the jobs and the
// mode; a failure that stops the set or not; two names of one file; the
// thread budget; and what the Watcher is told, on which thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "core/signals.h"
#include "engine/file_set_fixture.h"
#include "support/unprivileged.h"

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
            EXPECT_EQ(e.verdict, Verdict::Done) << files[e.index].path() << ": " << e.note;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const Bytes now = qtest::read_bytes(files[i].path());
            if (op == Operation::Encrypt) {
                EXPECT_EQ(now.size(), 8 * (sizes[i] / 8 + 1)) << files[i].path();
                EXPECT_NE(now, originals[files[i].path()]);
            } else {
                EXPECT_EQ(now, originals[files[i].path()]) << files[i].path();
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

// A file that another run holds fails; without keep_going no file starts
// after it (one job: the order is fixed), with it the rest are done.
TEST_F(FileSet, AFailureStopsTheSetUnlessItKeepsGoing) {
    for (const bool keep_going : {false, true}) {
        originals.clear();
        const auto files = make_files({100, 200, 300, 400, 500}, keep_going ? "k" : "s");
        in_place::File other;
        ASSERT_TRUE(other.open(files[2].path().c_str()).ok());
        auto s = settings(Operation::Encrypt, 1);
        s.keep_going = keep_going;
        Recorder r;
        const file_set::Totals t = file_set::run(files, s, r);
        expect_whole_account(r, files.size(), 1500);

        const file_set::FileEnd* failed = r.end_of(2);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->verdict, Verdict::Failed);
        EXPECT_EQ(failed->step.outcome, in_place::Outcome::Input);
        EXPECT_STREQ(failed->step.reason, "is being processed by another run");
        EXPECT_EQ(qtest::read_bytes(files[2].path()), originals[files[2].path()]);
        const Verdict rest = keep_going ? Verdict::Done : Verdict::NotBegun;
        for (std::size_t i : {3u, 4u}) {
            EXPECT_EQ(r.end_of(i)->verdict, rest) << i;
            EXPECT_EQ(qtest::read_bytes(files[i].path()) == originals[files[i].path()],
                      !keep_going);
        }
        EXPECT_EQ(r.end_of(0)->verdict, Verdict::Done);
        EXPECT_EQ(t.failed, 1u);
        EXPECT_EQ(t.done, keep_going ? 4u : 2u);
        EXPECT_EQ(t.not_begun, keep_going ? 0u : 2u);
        // Not begun: never started.
        EXPECT_EQ(r.starts.size(), keep_going ? 5u : 3u);
    }
    EXPECT_TRUE(qtest::temp_files(dir).empty());
}

// Several jobs: the files running when one fails still finish; none is
// left half done, and every entry is told once.
TEST_F(FileSet, AFailureAmongSeveralJobsLeavesEveryFileWhole) {
    const auto files = make_files({1 << 20, 7, 1 << 20, 9, 1 << 20, 11, 13, 15});
    // Not an encrypted file: its final block does not open under the key.
    auto s = settings(Operation::Decrypt, 3);
    Recorder r;
    const file_set::Totals t = file_set::run(files, s, r);
    expect_whole_account(r, files.size(), 3 * (1 << 20) + 55);
    EXPECT_GE(t.failed, 1u);
    EXPECT_EQ(t.done, 0u);
    EXPECT_EQ(t.failed + t.not_begun, files.size());
    for (const auto& e : r.ends) {
        if (e.verdict == Verdict::Failed) {
            EXPECT_TRUE(e.step.ok());
            EXPECT_EQ(e.transform.result, transform::Result::BadFinalBlock);
            EXPECT_TRUE(e.note.empty());
        }
        EXPECT_EQ(qtest::read_bytes(files[e.index].path()), originals[files[e.index].path()]);
    }
    EXPECT_TRUE(qtest::temp_files(dir).empty());
}

// Two names of one file, and one name twice: the first is processed, the
// others skipped as the same file, so the file is encrypted once.
TEST_F(FileSet, TheSameFileUnderTwoNamesIsDoneOnce) {
    auto files = make_files({1000, 30});
    ASSERT_EQ(link(files[0].path().c_str(), path("hard").c_str()), 0);
    files.insert(files.begin() + 1, {path("hard"), 1000});
    files.push_back(files[0]);
    Recorder r;
    const file_set::Totals t = file_set::run(files, settings(Operation::Encrypt, 4), r);
    EXPECT_EQ(t.done, 2u);
    EXPECT_EQ(t.skipped, 2u);
    for (std::size_t i : {1u, 3u}) {
        ASSERT_NE(r.end_of(i), nullptr);
        EXPECT_EQ(r.end_of(i)->verdict, Verdict::Skipped) << i;
        EXPECT_EQ(r.end_of(i)->same_as, 0u) << i;
    }
    EXPECT_EQ(qtest::read_bytes(files[0].path()).size(), 1008u);
    expect_whole_account(r, files.size(), 3030);
}

// The failure's texts outlive the job's File: a copy of the FileEnd made
// in the Watcher still names the file and why, after the run. Here no
// directory can take the temporary file: TMP is no directory, and the
// file's own and the current one cannot be written.
TEST_F(FileSet, AFailedFileIsToldWithItsTextsAfterTheRun) {
    const auto files = make_files({5000});
    const std::string not_dir = path("plain");
    qtest::write_bytes(not_dir, {});
    setenv("TMP", not_dir.c_str(), 1);
    qtest::chown_to_nobody(files[0].path());
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    const int status = qtest::run_as_nobody([&] {
        if (chdir(dir.c_str()) != 0) return 90;
        struct Keeper : Recorder {
            void ended(const file_set::FileEnd& end) override { kept.push_back(end); }
            std::vector<file_set::FileEnd> kept;
        } r;
        (void)file_set::run(files, settings(Operation::Encrypt, 1), r);
        if (r.kept.size() != 1 || r.kept[0].verdict != Verdict::Failed) return 91;
        const file_set::FileEnd& e = r.kept[0];
        if (e.step.outcome != in_place::Outcome::Output || !e.step.temp) return 92;
        if (e.step.path == nullptr || e.step.path != files[0].path()) return 93;
        if (e.temp_notice.find("TMP=" + not_dir + " is not used") == std::string::npos) return 94;
        return 0;
    });
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(qtest::read_bytes(files[0].path()), originals[files[0].path()]);
}

// A termination signal on the caller's thread in the middle of a set: the
// run ends by it, and every file is whole, as it was or encrypted whole,
// with no temporary file left.
TEST_F(FileSet, ASignalEndsTheSetWithEveryFileWhole) {
    // The child is forked with no thread of the run alive in this process:
    // the files it works on are this test's.
    const auto files = make_files(std::vector<std::size_t>(12, 1 << 20));
    EXPECT_EXIT(
        {
            core::install_signal_handlers();
            core::set_signal_cleanup(in_place::File::remove_partial);
            struct Interrupter : file_set::Watcher {
                void ended(const file_set::FileEnd&) override {
                    if (++ends == 3) raise(SIGTERM);
                }
                int ends = 0;
            } w;
            (void)file_set::run(files, settings(Operation::Encrypt, 4), w);
            _exit(0); // not reached: the run ends by the signal
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_TRUE(qtest::temp_files(dir).empty());
    std::vector<file_set::Entry> encrypted;
    for (const auto& f : files)
        if (qtest::read_bytes(f.path()) != originals[f.path()]) encrypted.push_back(f);
    EXPECT_GE(encrypted.size(), 3u);
    Recorder r;
    const file_set::Totals t = file_set::run(encrypted, settings(Operation::Decrypt), r);
    EXPECT_EQ(t.done, encrypted.size());
    for (const auto& f : files)
        EXPECT_EQ(qtest::read_bytes(f.path()), originals[f.path()]) << f.path();
}

TEST(FileSetBudget, JobsAndTheirThreadsStayWithinTheBudget) {
    struct Case {
        unsigned jobs, threads;
        std::size_t files;
        unsigned expected_jobs;
        std::vector<unsigned> per_job;
    } const cases[] = {
        {1, 15, 100, 1, {15}},         // one job: every thread, as a single file
        {4, 15, 100, 4, {4, 4, 4, 3}}, // shared out, the first take the rest
        {8, 8, 100, 8, {1, 1, 1, 1, 1, 1, 1, 1}},
        {8, 4, 100, 4, {1, 1, 1, 1}}, // never more jobs than threads
        {6, 12, 2, 2, {6, 6}},        // nor than files
        {200, 200, 1000, file_set::kMaxJobs, {}},
        {3, 3, 0, 1, {3}}, // at least one
    };
    for (const Case& c : cases) {
        file_set::Settings s;
        s.jobs = c.jobs;
        s.threads = c.threads;
        const unsigned jobs = file_set::jobs_for(s, c.files);
        EXPECT_EQ(jobs, c.expected_jobs) << c.jobs << " jobs, " << c.threads << " threads";
        unsigned sum = 0;
        for (unsigned k = 0; k < jobs; ++k)
            sum += file_set::threads_for(s, jobs, k);
        EXPECT_EQ(sum, std::max(c.threads, jobs));
        if (!c.per_job.empty()) {
            std::vector<unsigned> got;
            for (unsigned k = 0; k < jobs; ++k)
                got.push_back(file_set::threads_for(s, jobs, k));
            EXPECT_EQ(got, c.per_job);
        }
    }
    // Unset, both are the cores.
    const file_set::Settings cores;
    const unsigned n = transform::default_threads();
    EXPECT_EQ(file_set::jobs_for(cores, 1000), std::min(n, file_set::kMaxJobs));
}

} // namespace
