// The settings file: the five words of ConfigRecord as ten little-endian
// bytes, opened and closed within each access. Between runs the file is kept
// read-only through its owner's write permission, which is granted only for
// the moment of an access.
#include "settings/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "core/fatal.h"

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
// every other mode bit kept. Only a regular file has one; failures are left
// to the open that follows.
void set_writable(bool writable) {
    struct stat st {};
    if (stat(ConfigPath, &st) != 0 || !S_ISREG(st.st_mode)) return;
    mode_t mode = st.st_mode & 07777;
    mode = writable ? (mode | S_IWUSR) : (mode & ~static_cast<mode_t>(S_IWUSR));
    (void)chmod(ConfigPath, mode);
}

// The file cannot be written: put the attribute back on whatever stands
// under the path, then end the run, saying on standard error which file
// and why.
[[noreturn]] void fail() {
    const int error = errno;
    set_writable(false);
    if (ConfigPath[0] == '\0')
        set_fatal_reason(
            "quillok.cfg", 0,
            "no directory for it was found: neither the program's own nor a home directory");
    else
        set_fatal_reason(ConfigPath, error != 0 ? error : EIO, nullptr);
    fatal_error(kFatalConfig);
}

// Writes the whole record into an open stream and closes it. A write that
// does not reach the disk whole (a full disk) is a failure like an open
// that fails: kept settings must never be reported kept when they are not.
void write_record(std::FILE* f) {
    RecordBytes bytes;
    encode(bytes);
    errno = 0;
    const bool written = std::fwrite(bytes, 1, kRecordBytes, f) == kRecordBytes;
    if (std::fclose(f) != 0 || !written) fail();
}

} // namespace

void config_load() {
    set_writable(true);
    if (std::FILE* f = std::fopen(ConfigPath, "r+"); f != nullptr) {
        // A short file changes only the leading bytes it holds: the bytes it
        // does not reach keep the record's current value.
        RecordBytes bytes;
        encode(bytes);
        // The count is not needed (a cast to void does not quiet glibc's
        // fortified fread).
        [[maybe_unused]] const std::size_t got = std::fread(bytes, 1, kRecordBytes, f);
        decode(bytes);
        std::fclose(f);
    } else {
        // Missing or not usable for reading and writing: start anew.
        ConfigRecord = Config{};
        f = std::fopen(ConfigPath, "w+");
        if (f == nullptr) fail();
        write_record(f);
    }
    set_writable(false);
}

void config_save() {
    set_writable(true);
    std::FILE* f = std::fopen(ConfigPath, "w+");
    if (f == nullptr) fail();
    write_record(f);
    set_writable(false);
}

void config_reset() {
    ConfigRecord = Config{};
    ConfigPath[0] = '\0';
}
