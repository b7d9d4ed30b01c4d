// The removable temporary files of several Files at once, as a set's jobs
// hold them: remove_partial removes every partial one, a File's own end
// removes only its own, a whole result stays for its File to finish, and
// a partial one that a signal removed is never copied back. Under races
// between a File's thread and the remover's, each file ends whole: as it
// was or as the result.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/in_place_fixture.h"

namespace {

using in_place::File;
using in_place::Status;
using InPlace = qtest::InPlace;

class Slots : public InPlace {
  protected:
    // n files beside "data", each of the original content.
    std::vector<std::string> more_files(int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            out.push_back(path("file" + std::to_string(i)));
            qtest::write_bytes(out.back(), original);
        }
        return out;
    }
    void prepare_file(File& f, const std::string& p) {
        ASSERT_TRUE(f.open(p.c_str()).ok());
        ASSERT_TRUE(f.create_temp().ok());
        read_through(f);
        ASSERT_EQ(write(f.temp_fd(), result.data(), result.size()),
                  static_cast<ssize_t>(result.size()));
    }
};

TEST_F(Slots, RemovePartialRemovesTheTemporaryFileOfEveryFile) {
    const auto names = more_files(3);
    std::vector<std::unique_ptr<File>> files;
    for (const auto& n : names) {
        files.push_back(std::make_unique<File>());
        prepare_file(*files.back(), n);
    }
    ASSERT_EQ(qtest::temp_files(dir).size(), 3u);
    // Each tried numbers of its own.
    EXPECT_STRNE(files[0]->temp_path(), files[1]->temp_path());
    File::remove_partial();
    EXPECT_TRUE(qtest::temp_files(dir).empty());
    for (const auto& n : names)
        EXPECT_EQ(qtest::read_bytes(n), original);
}

TEST_F(Slots, AFileRemovesItsOwnTemporaryFileOnly) {
    const auto names = more_files(2);
    File kept;
    prepare_file(kept, names[0]);
    {
        File gone;
        prepare_file(gone, names[1]);
        ASSERT_EQ(qtest::temp_files(dir).size(), 2u);
    }
    EXPECT_EQ(qtest::temp_files(dir), std::vector<std::string>{kept.temp_path()});
}

// A whole result, once it bears its .whole name, stays through
// remove_partial and is put in place, whether its copy back had begun or
// not; a partial one is removed, and its File then fails before the file
// is touched, leaving nothing.
TEST_F(Slots, AWholeResultStaysAndAPartialOneCannotBeCopiedBack) {
    const auto names = more_files(3);
    File copying, waiting, partial;
    prepare_file(copying, names[0]);
    prepare_file(waiting, names[1]);
    prepare_file(partial, names[2]);
    ASSERT_TRUE(copying.ready_to_overwrite().ok());
    ASSERT_TRUE(waiting.ready_to_overwrite().ok());
    ASSERT_TRUE(copying.copy_back({}).ok());
    File::remove_partial();
    EXPECT_EQ(qtest::temp_files(dir).size(), 4u) << "two whole results and their records";
    ASSERT_TRUE(copying.finish().ok());
    EXPECT_EQ(qtest::read_bytes(names[0]), result);
    ASSERT_TRUE(waiting.copy_back({}).ok());
    ASSERT_TRUE(waiting.finish().ok());
    EXPECT_EQ(qtest::read_bytes(names[1]), result);

    const Status s = partial.ready_to_overwrite();
    EXPECT_EQ(s.outcome, in_place::Outcome::Input);
    EXPECT_TRUE(s.temp);
    EXPECT_EQ(s.kept, nullptr);
    EXPECT_EQ(qtest::read_bytes(names[2]), original);
    EXPECT_TRUE(qtest::temp_files(dir).empty());
}

// Files on threads of their own race their steps against one remover, as
// a set's jobs race a signal on the caller's thread.
TEST_F(Slots, RacingTheRemoverLeavesEveryFileWhole) {
    constexpr int kThreads = 6;
    const auto names = more_files(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            File f;
            const bool made = f.open(names[i].c_str()).ok() && f.create_temp().ok();
            if (made) {
                read_through(f);
                (void)!write(f.temp_fd(), result.data(), result.size());
            }
            ready.fetch_add(1);
            if (made) (void)replace(f);
        });
    while (ready.load() < kThreads / 2)
        std::this_thread::yield();
    File::remove_partial();
    for (auto& t : threads)
        t.join();
    for (const auto& n : names) {
        const qtest::Bytes now = qtest::read_bytes(n);
        EXPECT_TRUE(now == original || now == result) << n;
    }
    EXPECT_TRUE(qtest::temp_files(dir).empty());
}

} // namespace
