// The record beside a whole result: written with the .whole file before
// the file is touched, saying whose result it is and proving its bytes,
// gone with it; and its format read back as outside input, every damage
// refused.
#include "engine/in_place_record.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "in_place_fixture.h"

namespace {

using in_place::decode_record;
using in_place::encode_record;
using in_place::Record;
using in_place::RecordCheck;

Record sample() {
    Record r;
    std::strcpy(r.path, "/home/u/tree/a/index.html");
    r.dev = 0x0801;
    r.ino = 1234567890123ull;
    r.uid = 1000;
    r.gid = 100;
    r.size = 30000;
    r.mtime = {1700000000, 123456789};
    r.ctime = {1700000001, 987654321};
    r.decrypt = true;
    r.result_size = 29992;
    for (std::size_t i = 0; i < sizeof r.digest; ++i)
        r.digest[i] = static_cast<unsigned char>(i * 7);
    return r;
}

std::vector<unsigned char> encoded(const Record& r) {
    std::vector<unsigned char> b(in_place::kMaxRecordSize);
    b.resize(encode_record(r, b.data(), b.size()));
    return b;
}

TEST(Record, ReadsBackWhatWasWritten) {
    const Record r = sample();
    const auto b = encoded(r);
    ASSERT_EQ(b.size(), 146 + std::strlen(r.path));
    Record back;
    ASSERT_EQ(decode_record(b.data(), b.size(), back), RecordCheck::Sound);
    EXPECT_STREQ(back.path, r.path);
    EXPECT_EQ(back.dev, r.dev);
    EXPECT_EQ(back.ino, r.ino);
    EXPECT_EQ(back.uid, r.uid);
    EXPECT_EQ(back.gid, r.gid);
    EXPECT_EQ(back.size, r.size);
    EXPECT_EQ(back.mtime.tv_sec, r.mtime.tv_sec);
    EXPECT_EQ(back.mtime.tv_nsec, r.mtime.tv_nsec);
    EXPECT_EQ(back.ctime.tv_nsec, r.ctime.tv_nsec);
    EXPECT_TRUE(back.decrypt);
    EXPECT_EQ(back.result_size, r.result_size);
    EXPECT_EQ(std::memcmp(back.digest, r.digest, sizeof r.digest), 0);
}

TEST(Record, ARelativePathOrOneTooLongIsNeverWritten) {
    Record r = sample();
    std::strcpy(r.path, "tree/a");
    unsigned char b[in_place::kMaxRecordSize];
    EXPECT_EQ(encode_record(r, b, sizeof b), 0u);
    r = sample();
    EXPECT_EQ(encode_record(r, b, 100), 0u) << "no room";
}

// Each damage of a sound record, and what the reader makes of it.
TEST(Record, EveryDamageIsRefused) {
    const auto sound = encoded(sample());
    // A record re-sealed with its own checksum after a field was set, as a
    // hostile writer would: the checks of the fields still hold.
    auto sealed = [&](std::size_t at, unsigned char v) {
        auto b = sound;
        b[at] = v;
        const std::size_t body = b.size() - 32;
        SHA256(b.data(), body, b.data() + body);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        RecordCheck check;
    };
    std::vector<Case> cases = {
        {"empty", {}, RecordCheck::Short},
        {"cut in its fixed fields", {sound.begin(), sound.begin() + 100}, RecordCheck::Short},
        {"cut in its path", {sound.begin(), sound.end() - 10}, RecordCheck::Length},
        {"one byte more", sound, RecordCheck::Length},
        {"another magic", sound, RecordCheck::Magic},
        {"a later version", sealed(8, 2), RecordCheck::Version},
        {"a byte of the digest flipped", sound, RecordCheck::Checksum},
        {"a byte of the path flipped", sound, RecordCheck::Checksum},
        {"an unknown flag", sealed(10, 3), RecordCheck::Field},
        {"nanoseconds past a second", sealed(59, 0x40), RecordCheck::Field},
        {"a relative path", sealed(114, 'x'), RecordCheck::Field},
        {"a NUL in the path", sealed(120, 0), RecordCheck::Field},
    };
    cases[3].bytes.push_back(0);
    cases[4].bytes[0] = 'X';
    cases[6].bytes[90] ^= 1;
    cases[7].bytes[118] ^= 1;
    for (const Case& c : cases) {
        Record r;
        EXPECT_EQ(decode_record(c.bytes.data(), c.bytes.size(), r), c.check) << c.what;
        EXPECT_EQ(r.path[0], '\0') << c.what << ": nothing of it taken";
    }
}

TEST(Digest, IsTheSha256OfTheBytesInPieces) {
    const qtest::Bytes data = qtest::pattern_bytes(100003);
    unsigned char want[32], got[32];
    SHA256(data.data(), data.size(), want);
    in_place::Digest d;
    d.update(data.data(), 5);
    d.update(data.data() + 5, data.size() - 5);
    ASSERT_TRUE(d.final(got));
    EXPECT_EQ(std::memcmp(got, want, 32), 0);
}

} // namespace

namespace qtest {

// The record stands beside the .whole file, of the same id, once the
// steps before the overwrite are done, and says what the run knew.
TEST_F(InPlace, RecordBesideTheWholeResultSaysWhoseItIsAndGoesWithIt) {
    struct stat st {};
    ASSERT_EQ(stat(path("data").c_str(), &st), 0);
    {
        in_place::File f;
        f.set_decryption(true);
        prepare(f);
        ASSERT_TRUE(f.ready_to_overwrite().ok());
        const std::string rec = path("TMP" + std::to_string(getpid()) + ".rec");
        EXPECT_EQ(in_place::temp_name_kind(fs::path(rec).filename().c_str()),
                  in_place::TempName::Record);
        const Bytes bytes = read_bytes(rec);
        Record r;
        ASSERT_EQ(decode_record(bytes.data(), bytes.size(), r), RecordCheck::Sound);
        char real[PATH_MAX];
        ASSERT_NE(realpath(path("data").c_str(), real), nullptr);
        EXPECT_STREQ(r.path, real);
        EXPECT_EQ(r.dev, st.st_dev);
        EXPECT_EQ(r.ino, st.st_ino);
        EXPECT_EQ(r.uid, st.st_uid);
        EXPECT_EQ(r.size, original.size());
        EXPECT_EQ(r.mtime.tv_nsec, st.st_mtim.tv_nsec);
        EXPECT_TRUE(r.decrypt);
        EXPECT_EQ(r.result_size, result.size());
        unsigned char want[32];
        SHA256(result.data(), result.size(), want);
        EXPECT_EQ(std::memcmp(r.digest, want, 32), 0);
        // Locked while the run is at work.
        const int fd = ::open(rec.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
        close(fd);
        ASSERT_TRUE(f.copy_back({}).ok());
        ASSERT_TRUE(f.finish().ok());
    }
    EXPECT_TRUE(temp_files(dir).empty());
    EXPECT_EQ(read_bytes(path("data")), result);
}

// A file below directories deeper than PATH_MAX, which the kernel cannot
// name by a path: its record still names it whole, from the root, each
// directory by its own name, as a recovery opens it a name at a time.
TEST_F(InPlace, RecordNamesAFileDeeperThanAnyPathFromTheRoot) {
    const std::string level(200, 'd');
    const int levels = static_cast<int>(PATH_MAX / level.size()) + 2;
    std::vector<int> fds{::open(dir.c_str(), O_RDONLY | O_DIRECTORY)};
    ASSERT_GE(fds.back(), 0);
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(mkdirat(fds.back(), level.c_str(), 0700), 0) << i;
        fds.push_back(openat(fds.back(), level.c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_GE(fds.back(), 0) << i;
    }
    const int f_fd = openat(fds.back(), "data", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(f_fd, 0);
    ASSERT_EQ(write(f_fd, original.data(), original.size()), static_cast<ssize_t>(original.size()));
    close(f_fd);

    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.c_str(), real), nullptr);
    std::string want = real;
    for (int i = 0; i < levels; ++i)
        want += "/" + level;
    want += "/data";
    ASSERT_GT(want.size(), static_cast<std::size_t>(PATH_MAX));
    {
        in_place::File f;
        const int at = dup(fds.back());
        ASSERT_GE(at, 0);
        ASSERT_TRUE(f.open_at(at, "data", "deep/data", nullptr).ok());
        ASSERT_TRUE(f.create_temp().ok());
        read_through(f);
        ASSERT_EQ(write(f.temp_fd(), result.data(), result.size()),
                  static_cast<ssize_t>(result.size()));
        const in_place::Status ready = f.ready_to_overwrite();
        ASSERT_TRUE(ready.ok()) << (ready.reason ? ready.reason : std::strerror(ready.error));
        const Bytes bytes = read_bytes(path("TMP" + std::to_string(getpid()) + ".rec"));
        Record r;
        ASSERT_EQ(decode_record(bytes.data(), bytes.size(), r), RecordCheck::Sound);
        EXPECT_EQ(std::string(r.path), want);
        ASSERT_TRUE(f.copy_back({}).ok());
        ASSERT_TRUE(f.finish().ok());
    }
    EXPECT_TRUE(temp_files(dir).empty());
    // Taken apart from the bottom, through the descriptors of the way.
    EXPECT_EQ(unlinkat(fds.back(), "data", 0), 0);
    for (int i = levels; i > 0; --i) {
        close(fds[static_cast<std::size_t>(i)]);
        EXPECT_EQ(unlinkat(fds[static_cast<std::size_t>(i - 1)], level.c_str(), AT_REMOVEDIR), 0);
    }
    close(fds.front());
}

// A File that goes before its copy back removes the .whole file and the
// record alike: neither stays alone.
TEST_F(InPlace, RecordGoesWithAWholeResultThatWasNotNeeded) {
    {
        in_place::File f;
        prepare(f);
        ASSERT_TRUE(f.ready_to_overwrite().ok());
        ASSERT_EQ(temp_files(dir).size(), 2u);
    }
    EXPECT_TRUE(temp_files(dir).empty());
    EXPECT_EQ(read_bytes(path("data")), original);
}

} // namespace qtest
