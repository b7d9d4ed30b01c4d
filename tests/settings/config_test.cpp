// The settings file: first run, the byte layout, reserved words, short and
// long files, the read-only permission around each access, and fatal
// error 1 when the file cannot be written, also for an unprivileged user.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/backend.h"
#include "kit/display.h"
#include "kit/keys.h"
#include "settings/config.h"
#include "shell/shell.h"
#include "support/scratch_dir.h"
#include "support/unprivileged.h"

namespace fs = std::filesystem;

static bool operator==(const Config& a, const Config& b) {
    return a.EncType == b.EncType && a.KeyLength == b.KeyLength &&
           std::memcmp(a.Reserved, b.Reserved, sizeof a.Reserved) == 0;
}

namespace {

using Bytes = std::vector<unsigned char>;

// fatal_error shows its pop-up through the kit: a headless display whose
// script closes it with Enter.
void open_headless_display() {
    static kit::HeadlessBackend hb;
    hb.key(kit::kKeyEnter);
    kit::open_display(&hb);
}

Config record_of(std::int16_t enc, std::int16_t key, std::int16_t r0, std::int16_t r1,
                 std::int16_t r2) {
    return Config{enc, key, {r0, r1, r2}};
}

std::string describe(const Config& c) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "{%d, %d, %d, %d, %d}", c.EncType, c.KeyLength, c.Reserved[0],
                  c.Reserved[1], c.Reserved[2]);
    return buf;
}

std::string describe(const Bytes& b) {
    std::string s;
    char hex[4];
    for (unsigned char c : b) {
        std::snprintf(hex, sizeof hex, "%02x ", c);
        s += hex;
    }
    return s;
}

class ConfigFile : public ::testing::Test {
  protected:
    void SetUp() override {
        set_path(path_.string());
        ConfigRecord = Config{};
    }

    static void set_path(const std::string& p) {
        ASSERT_LT(p.size(), sizeof ConfigPath);
        std::memcpy(ConfigPath, p.c_str(), p.size() + 1);
    }

    void write_file(const Bytes& bytes, mode_t mode = 0644) const {
        fs::remove(path_);
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        ASSERT_EQ(chmod(path_.c_str(), mode), 0);
    }
    Bytes file_bytes() const {
        std::ifstream in(path_, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    mode_t file_mode() const {
        struct stat st {};
        EXPECT_EQ(stat(path_.c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    qtest::ScratchDir scratch_{"quillok-config"};
    fs::path dir_ = scratch_.dir(), path_ = scratch_.path("quillok.cfg");
};

TEST_F(ConfigFile, FirstRunCreatesTenZeroBytesReadOnly) {
    ConfigRecord = record_of(7, 7, 7, 7, 7);
    config_load();
    EXPECT_EQ(ConfigRecord, record_of(0, 0, 0, 0, 0)) << describe(ConfigRecord);
    EXPECT_EQ(file_bytes(), Bytes(10, 0)) << describe(file_bytes());
    EXPECT_EQ(file_mode() & S_IWUSR, 0u) << std::oct << file_mode();
}

// Each file is read into a record that starts as `before`; the file itself
// is left as it was, apart from the write permission, which is off after.
TEST_F(ConfigFile, LoadTakesTheLeadingTenBytesLittleEndian) {
    struct Case {
        const char* name;
        Bytes file;
        Config before, after;
    };
    const Config zero = record_of(0, 0, 0, 0, 0);
    const Case cases[] = {
        {"ECB and extended", {1, 0, 1, 0, 0, 0, 0, 0, 0, 0}, zero, record_of(1, 1, 0, 0, 0)},
        {"first word 5", {5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, zero, record_of(5, 0, 0, 0, 0)},
        {"byte order",
         {0x01, 0x80, 0xFF, 0x00, 0x34, 0x12, 0xCD, 0xAB, 0xFF, 0xFF},
         zero,
         record_of(static_cast<std::int16_t>(0x8001), 0x00FF, 0x1234,
                   static_cast<std::int16_t>(0xABCD), -1)},
        {"longer file", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9}, zero, record_of(1, 0, 0, 0, 0)},
        {"short file keeps the bytes it does not reach",
         {1, 0, 1},
         record_of(9, 0x0200, 4, 5, 6),
         record_of(1, 0x0201, 4, 5, 6)},
        {"empty file", {}, record_of(0, 1, 0, 0, 0), record_of(0, 1, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.file, 0444);
        ConfigRecord = c.before;
        config_load();
        EXPECT_EQ(ConfigRecord, c.after) << describe(ConfigRecord);
        EXPECT_EQ(file_bytes(), c.file) << describe(file_bytes());
        EXPECT_EQ(file_mode(), 0444u) << std::oct << file_mode();
    }
}

// The setup dialog writes 0 or 1 into the two settings and keeps the rest;
// config_save replaces the whole file, dropping bytes beyond the record.
TEST_F(ConfigFile, SaveWritesTheRecordCarryingReservedWordsAndTruncates) {
    write_file({5, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, 0640);
    config_load();
    ConfigRecord.EncType = 1;
    ConfigRecord.KeyLength = 1;
    config_save();
    EXPECT_EQ(file_bytes(), (Bytes{1, 0, 1, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}))
        << describe(file_bytes());
    EXPECT_EQ(file_mode(), 0440u) << std::oct << file_mode();

    ConfigRecord.EncType = 0;
    config_save();
    EXPECT_EQ(file_bytes(), (Bytes{0, 0, 1, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}))
        << describe(file_bytes());
}

// Run by its owner without privileges, a read-only file can be read and
// written only because each access grants the write permission first.
TEST_F(ConfigFile, ReadOnlyFileIsReadAndWrittenByItsOwner) {
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    write_file({1, 0, 0, 0, 7, 0, 0, 0, 0, 0}, 0444);
    qtest::chown_to_nobody(path_);
    const int status = qtest::run_as_nobody([] {
        config_load();
        if (!(ConfigRecord == record_of(1, 0, 7, 0, 0))) return 2;
        struct stat st {};
        if (stat(ConfigPath, &st) != 0 || (st.st_mode & 07777) != 0444) return 3;
        ConfigRecord.EncType = 0;
        ConfigRecord.KeyLength = 1;
        config_save();
        return 0;
    });
    EXPECT_EQ(status, 0) << "2: the record read, 3: the mode between the accesses";
    EXPECT_EQ(file_bytes(), (Bytes{0, 0, 1, 0, 7, 0, 0, 0, 0, 0})) << describe(file_bytes());
    EXPECT_EQ(file_mode(), 0444u) << std::oct << file_mode();
}

// What stands under the path when the file can be neither opened nor made.
enum class Place {
    Fifo,          // a FIFO: opening it must not wait for a writer
    LinkToFile,    // a symbolic link to another file of the user's
    DanglingLink,  // a symbolic link to nothing, which must not be created
    Directory,     // a directory
    EmptyPath,     // nothing: the path is ""
    UnwritableDir, // nothing, in a directory the user may not write
};

struct Unusable {
    const char* name;
    Place place;
    void (*access)();
};

const Unusable kUnusable[] = {
    {"FifoLoad", Place::Fifo, config_load},
    {"FifoSave", Place::Fifo, config_save},
    {"LinkToAFileLoad", Place::LinkToFile, config_load},
    {"LinkToAFileSave", Place::LinkToFile, config_save},
    {"DanglingLinkLoad", Place::DanglingLink, config_load},
    {"DirectoryLoad", Place::Directory, config_load},
    {"DirectorySave", Place::Directory, config_save},
    {"EmptyPathLoad", Place::EmptyPath, config_load},
    {"UnwritableDirectoryLoad", Place::UnwritableDir, config_load},
};

void PrintTo(const Unusable& c, std::ostream* os) {
    *os << c.name;
}

class UnusableConfig : public ConfigFile, public ::testing::WithParamInterface<Unusable> {};

// The access ends the run with fatal error 1 and leaves what stands under
// the path as it was. Where permissions are the cause, the access is made
// without privileges.
TEST_P(UnusableConfig, EndsWithFatalErrorOneAndLeavesThePath) {
    const Unusable& c = GetParam();
    const bool unprivileged = c.place == Place::UnwritableDir;
    const std::string victim = dir_ / "notes.txt";
    const Bytes kNotes = {'n', 'o', 't', 'e', 's', ' ', 'o', 'f', ' ', 'm', 'i', 'n', 'e'};
    switch (c.place) {
    case Place::Fifo:
        ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
        break;
    case Place::LinkToFile: {
        std::ofstream out(victim, std::ios::binary);
        out.write(reinterpret_cast<const char*>(kNotes.data()),
                  static_cast<std::streamsize>(kNotes.size()));
        out.close();
        ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
        fs::create_symlink(victim, path_);
        break;
    }
    case Place::DanglingLink:
        fs::create_symlink(victim, path_);
        break;
    case Place::Directory:
        fs::create_directory(path_);
        break;
    case Place::EmptyPath:
        set_path("");
        break;
    case Place::UnwritableDir:
        ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
        break;
    }
    EXPECT_EXIT(
        {
            open_headless_display();
            if (unprivileged) qtest::become_nobody();
            c.access();
        },
        ::testing::ExitedWithCode(1), "");
    switch (c.place) {
    case Place::Fifo:
        EXPECT_EQ(fs::status(path_).type(), fs::file_type::fifo);
        break;
    case Place::LinkToFile: {
        EXPECT_TRUE(fs::is_symlink(path_));
        std::ifstream in(victim, std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), kNotes);
        struct stat st {};
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << std::oct << (st.st_mode & 07777);
        break;
    }
    case Place::DanglingLink:
        EXPECT_TRUE(fs::is_symlink(path_));
        EXPECT_FALSE(fs::exists(victim));
        break;
    case Place::Directory:
        EXPECT_TRUE(fs::is_directory(path_));
        break;
    case Place::EmptyPath:
    case Place::UnwritableDir:
        EXPECT_FALSE(fs::exists(path_));
        break;
    }
}

// A file that another user owns is not used, whichever way round: root
// with a file of nobody's (XDG_CONFIG_HOME left pointing at nobody's
// directory, as sudo -E does), and nobody with one of root's. The run has
// the defaults and a note; the file keeps its bytes and its mode, through
// a load and a save alike, even one that the reader could write.
TEST_F(ConfigFile, AnotherUsersFileIsNotUsed) {
    if (!qtest::running_as_root())
        GTEST_SKIP() << "needs root: only root can put a file of another user here";
    const Bytes kOthers = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    for (bool root_reads : {true, false}) {
        SCOPED_TRACE(root_reads ? "root reads nobody's file" : "nobody reads root's file");
        ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
        write_file(kOthers, 0666);
        if (root_reads) qtest::chown_to_nobody(path_.string());
        const int status = [&] {
            const pid_t child = fork();
            if (child == 0) {
                if (!root_reads) qtest::become_nobody();
                config_reset();
                set_path(path_.string());
                ConfigRecord.EncType = 5;
                config_load();
                const bool defaults = ConfigRecord.EncType == 0 && ConfigRecord.KeyLength == 0;
                const char* note = config_note();
                const bool told = note != nullptr &&
                                  std::strstr(note, "belongs to another user: not used") != nullptr;
                ConfigRecord.EncType = 1;
                config_save();
                _exit(defaults && told ? 0 : 1);
            }
            int st = 0;
            waitpid(child, &st, 0);
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(file_bytes(), kOthers) << describe(file_bytes());
        EXPECT_EQ(file_mode(), 0666u) << std::oct << file_mode();
    }
    // The user's own file is read as ever, and no note comes.
    write_file(kOthers, 0444);
    config_load();
    EXPECT_EQ(ConfigRecord.EncType, 1);
    EXPECT_EQ(config_note(), nullptr);
}

std::string unusable_name(const ::testing::TestParamInfo<Unusable>& c) {
    return c.param.name;
}

INSTANTIATE_TEST_SUITE_P(Places, UnusableConfig, ::testing::ValuesIn(kUnusable), unusable_name);

} // namespace

namespace {

// A write that does not reach the disk (here a full device) is not kept
// settings: it ends the run like an open that fails.
TEST(ConfigWrite, FullDeviceEndsWithFatalErrorOne) {
    std::snprintf(ConfigPath, sizeof ConfigPath, "%s", "/dev/full");
    EXPECT_EXIT(
        {
            open_headless_display();
            config_save();
        },
        ::testing::ExitedWithCode(1), "");
    ConfigPath[0] = '\0';
}

} // namespace
