// The record that a run writes beside a whole result before it overwrites
// the file (TMP<id>.rec beside TMP<id>.<name>.whole): whose result it is
// (the file by absolute path, device, inode and owner, its size and times
// as the copy back began, the direction) and what it is (its length and
// SHA-256), so that a leftover proves itself before anything copies it. The
// record's own format is versioned and checked whole; a record read back
// is outside input. Nothing here opens a file but through descriptors given.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>

#include "core/path.h"

namespace in_place {

inline constexpr std::size_t kDigestSize = 32; // SHA-256

// A SHA-256 over bytes given piece by piece. Empty (ok() false) when the
// library could not make its state.
class Digest {
  public:
    Digest();
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    bool ok() const { return ctx_ != nullptr; }
    void update(const unsigned char* p, std::size_t n);
    // The digest of all the bytes given; the state is then spent.
    bool final(unsigned char (&out)[kDigestSize]);

  private:
    void* ctx_ = nullptr; // the library's digest state
};

// The SHA-256 of the first `len` bytes of `fd`, read from offset 0 through
// `buf` (`size` bytes). -1 with errno on a failed read, -2 when the file is
// shorter than `len` or the digest cannot be had, else 0.
int digest_of(int fd, std::uint64_t len, unsigned char* buf, std::size_t size,
              unsigned char (&out)[kDigestSize]);

// The longest path a record holds, its NUL included: its length field has
// two bytes. A file below directories deeper than PATH_MAX is still named.
inline constexpr std::size_t kRecordPathSize = 65535;

struct Record {
    static constexpr std::uint16_t kVersion = 1;

    char path[kRecordPathSize] = ""; // the file, absolute, as the copy back began
    std::uint64_t dev = 0;           // its device and inode
    std::uint64_t ino = 0;
    std::uint32_t uid = 0; // its owner and group
    std::uint32_t gid = 0;
    std::uint64_t size = 0; // its size and times as the copy back began
    timespec mtime{};
    timespec ctime{};
    bool decrypt = false; // the result is a decryption (plain text)
    std::uint64_t result_size = 0;
    unsigned char digest[kDigestSize] = {}; // SHA-256 of the result
};

// The largest record: the fixed fields, a path, the checksum.
inline constexpr std::size_t kMaxRecordSize = 146 + kRecordPathSize;

// The record as bytes: its length in `out`, 0 when it does not fit or the
// path is not absolute.
std::size_t encode_record(const Record& r, unsigned char* out, std::size_t size);

// What a record read back comes to.
enum class RecordCheck : std::uint8_t {
    Sound,
    Short,    // shorter than its fixed fields, or than the length it says
    Magic,    // not a record of this program
    Version,  // a version this program does not read
    Length,   // its length field is not the bytes it has
    Checksum, // its own SHA-256 does not match: torn or changed
    Field,    // a field out of range (a relative path, a NUL in it, a time)
};

// Reads a record from `n` bytes at `p`, trusting nothing in them.
RecordCheck decode_record(const unsigned char* p, std::size_t n, Record& r);

// Its words for the user: "is torn or changed (its checksum)" and so on.
const char* record_check_text(RecordCheck c);

} // namespace in_place
