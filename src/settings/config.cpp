// The settings file: the five words of ConfigRecord as ten little-endian
// bytes, opened and closed within each access; only a plain file, reached
// without following a symbolic link. Between runs the file is kept
// read-only through its owner's write permission, which is granted only for
// the moment of an access.
#include "settings/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "core/fatal.h"
#include "core/program_paths.h"
#include "core/quote.h"

Config ConfigRecord = {};
char ConfigPath[kPathSize] = "";

namespace {

constexpr std::size_t kRecordBytes = 10;
using RecordBytes = unsigned char[kRecordBytes];

// The words in file order: EncType, KeyLength, then the reserved ones.
std::int16_t* word(int i) {
    if (i == 0) return &ConfigRecord.EncType;
    if (i == 1) return &ConfigRecord.KeyLength;
    return &ConfigRecord.Reserved[i - 2];
}

// Byte layout of the file whatever the host's byte order.
void encode(RecordBytes bytes) {
    for (int i = 0; i < 5; ++i) {
        const auto w = static_cast<std::uint16_t>(*word(i));
        bytes[2 * i] = static_cast<unsigned char>(w & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(w >> 8);
    }
}

void decode(const RecordBytes bytes) {
    for (int i = 0; i < 5; ++i)
        *word(i) = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}

// The read-only attribute of the file: the owner's write permission, with
// every other mode bit kept. Only a regular file has one, and a symbolic
// link is never followed to a file elsewhere (AT_SYMLINK_NOFOLLOW: the mode
// of the file under the name itself).
void set_writable(bool writable) {
    struct stat st {};
    if (lstat(ConfigPath, &st) != 0 || !S_ISREG(st.st_mode)) return;
    mode_t mode = st.st_mode & 07777;
    mode = writable ? (mode | S_IWUSR) : (mode & ~static_cast<mode_t>(S_IWUSR));
    // A failure is left to the open that follows (a cast to void does not
    // quiet glibc's fortified fchmodat).
    if (fchmodat(AT_FDCWD, ConfigPath, mode, AT_SYMLINK_NOFOLLOW) != 0) return;
}

constexpr char kNotPlain[] = "not a plain file";

// The file stands, but another user owns it (a per-user file reached
// through an XDG_CONFIG_HOME or HOME that is not this user's, as sudo -E
// leaves them): its owner could choose this user's settings, so it is
// neither read nor written nor changed in mode, and the run has the
// defaults.
bool Foreign = false;
char ForeignNote[4 * kPathSize + 160]; // the path quoted, and the words

bool foreign(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid != geteuid();
}

void use_defaults_for_foreign() {
    Foreign = true;
    ConfigRecord = Config{};
    std::snprintf(ForeignNote, sizeof ForeignNote,
                  "%s belongs to another user: not used; this run had the default settings, "
                  "and changes to them were not kept",
                  core::quoted(ConfigPath).c_str());
}

// The file cannot be used: put the attribute back on whatever stands under
// the path, then end the run, saying on standard error which file and why
// (the system's reason, else `reason`).
[[noreturn]] void fail(const char* reason = nullptr) {
    const int error = reason != nullptr ? 0 : errno;
    set_writable(false);
    if (ConfigPath[0] == '\0')
        set_fatal_reason(
            "quillok.cfg", 0,
            "no directory for it was found: neither the program's own nor a home directory");
    else
        set_fatal_reason(ConfigPath, reason != nullptr ? 0 : (error != 0 ? error : EIO), reason);
    fatal_error(kFatalConfig);
}

// Opens the file itself: never through a symbolic link (O_NOFOLLOW), never
// waiting for a writer or reader (O_NONBLOCK: a FIFO), and only a plain
// file; anything else ends the run at once. -1 with errno when the open
// fails.
int open_plain(int flags) {
    const int fd = ::open(ConfigPath, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(kNotPlain);
    }
    return fd;
}

// Writes the whole record from the start of the file and closes it. A
// write that does not reach the disk whole (a full disk) is a failure like
// an open that fails: kept settings must never be reported kept when they
// are not.
void write_record(int fd) {
    RecordBytes bytes;
    encode(bytes);
    errno = 0;
    std::size_t done = 0;
    while (done < kRecordBytes) {
        const ssize_t w = ::write(fd, bytes + done, kRecordBytes - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    const bool written = done == kRecordBytes;
    if (!written && errno == 0) errno = ENOSPC;
    const int error = errno;
    if (::close(fd) != 0 || !written) {
        if (!written) errno = error;
        fail();
    }
}

// A new record in the file: made if missing, emptied if not.
void create_record() {
    const int fd = open_plain(O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) fail();
    write_record(fd);
}

} // namespace

void config_load() {
    Foreign = false;
    ForeignNote[0] = '\0';
    if (settings_of_another_user(ConfigPath)) return use_defaults_for_foreign();
    set_writable(true);
    if (const int fd = open_plain(O_RDWR); fd >= 0) {
        // Given to another user since the look above: read nothing of it.
        if (struct stat st{}; fstat(fd, &st) == 0 && foreign(st)) {
            ::close(fd);
            return use_defaults_for_foreign();
        }
        // A short file changes only the leading bytes it holds: the bytes it
        // does not reach keep the record's current value.
        RecordBytes bytes;
        encode(bytes);
        std::size_t got = 0;
        while (got < kRecordBytes) {
            const ssize_t r = ::read(fd, bytes + got, kRecordBytes - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        decode(bytes);
        ::close(fd);
    } else {
        // Missing or not usable for reading and writing: start anew.
        ConfigRecord = Config{};
        create_record();
    }
    set_writable(false);
}

void config_save() {
    if (Foreign) return; // the note at the end says that they were not kept
    set_writable(true);
    create_record();
    set_writable(false);
}

const char* config_note() {
    return Foreign ? ForeignNote : nullptr;
}

void config_reset() {
    ConfigRecord = Config{};
    ConfigPath[0] = '\0';
    Foreign = false;
    ForeignNote[0] = '\0';
}
