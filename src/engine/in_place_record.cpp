// The record beside a whole result, and the SHA-256 that proves it: the
// one file of the engine besides the transform that speaks to OpenSSL (its
// digest). Every field is written little-endian at a fixed place:
//
//   0  "QUILLREC"             8  version (2)     10  flags (2): bit 0 decrypt
//  12  total length (4)      16  device (8)      24  inode (8)
//  32  uid (4)  36 gid (4)   40  size (8)
//  48  mtime s (8), ns (4)   60  ctime s (8), ns (4)
//  72  result length (8)     80  result SHA-256 (32)
// 112  path length (2)      114  path, then the SHA-256 of all before it (32)
#include "engine/in_place_record.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace in_place {

namespace {

constexpr unsigned char kMagic[8] = {'Q', 'U', 'I', 'L', 'L', 'R', 'E', 'C'};
constexpr std::size_t kPathAt = 114;
constexpr std::size_t kFixed = kPathAt + kDigestSize;
static_assert(kMaxRecordSize >= kFixed + kRecordPathSize);
constexpr std::uint16_t kDecryptFlag = 1;

void put(unsigned char* p, std::uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t get(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

bool checksum(const unsigned char* p, std::size_t n, unsigned char (&out)[kDigestSize]) {
    Digest d;
    d.update(p, n);
    return d.final(out);
}

} // namespace

Digest::Digest() {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        ctx = nullptr;
    }
    ctx_ = ctx;
}

Digest::~Digest() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Digest::update(const unsigned char* p, std::size_t n) {
    if (ctx_ != nullptr && n > 0 && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), p, n) != 1) {
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
        ctx_ = nullptr;
    }
}

bool Digest::final(unsigned char (&out)[kDigestSize]) {
    unsigned int n = 0;
    const bool ok = ctx_ != nullptr &&
                    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out, &n) == 1 &&
                    n == kDigestSize;
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    ctx_ = nullptr;
    return ok;
}

int digest_of(int fd, std::uint64_t len, unsigned char* buf, std::size_t size,
              unsigned char (&out)[kDigestSize]) {
    Digest d;
    for (std::uint64_t done = 0; done < len;) {
        const std::uint64_t left = len - done;
        const std::size_t want = left < size ? static_cast<std::size_t>(left) : size;
        const ssize_t r = pread(fd, buf, want, static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) return -2;
        d.update(buf, static_cast<std::size_t>(r));
        done += static_cast<std::uint64_t>(r);
    }
    return d.final(out) ? 0 : -2;
}

std::size_t encode_record(const Record& r, unsigned char* out, std::size_t size) {
    const std::size_t path_len = strnlen(r.path, sizeof r.path);
    const std::size_t total = kFixed + path_len;
    if (path_len == 0 || path_len >= sizeof r.path || r.path[0] != '/' || total > size) return 0;
    std::memset(out, 0, kPathAt);
    std::memcpy(out, kMagic, sizeof kMagic);
    put(out + 8, Record::kVersion, 2);
    put(out + 10, r.decrypt ? kDecryptFlag : 0, 2);
    put(out + 12, total, 4);
    put(out + 16, r.dev, 8);
    put(out + 24, r.ino, 8);
    put(out + 32, r.uid, 4);
    put(out + 36, r.gid, 4);
    put(out + 40, r.size, 8);
    put(out + 48, static_cast<std::uint64_t>(r.mtime.tv_sec), 8);
    put(out + 56, static_cast<std::uint64_t>(r.mtime.tv_nsec), 4);
    put(out + 60, static_cast<std::uint64_t>(r.ctime.tv_sec), 8);
    put(out + 68, static_cast<std::uint64_t>(r.ctime.tv_nsec), 4);
    put(out + 72, r.result_size, 8);
    std::memcpy(out + 80, r.digest, kDigestSize);
    put(out + 112, path_len, 2);
    std::memcpy(out + kPathAt, r.path, path_len);
    unsigned char sum[kDigestSize];
    if (!checksum(out, kPathAt + path_len, sum)) return 0;
    std::memcpy(out + kPathAt + path_len, sum, kDigestSize);
    return total;
}

RecordCheck decode_record(const unsigned char* p, std::size_t n, Record& r) {
    r = Record{};
    if (n < kFixed) return RecordCheck::Short;
    if (std::memcmp(p, kMagic, sizeof kMagic) != 0) return RecordCheck::Magic;
    if (get(p + 8, 2) != Record::kVersion) return RecordCheck::Version;
    const std::uint64_t total = get(p + 12, 4);
    const std::uint64_t path_len = get(p + 112, 2);
    if (total != n || total != kFixed + path_len) return RecordCheck::Length;
    unsigned char sum[kDigestSize];
    if (!checksum(p, kPathAt + path_len, sum) ||
        std::memcmp(sum, p + kPathAt + path_len, kDigestSize) != 0)
        return RecordCheck::Checksum;
    // Sound as written; what it says must make sense too.
    const std::uint64_t flags = get(p + 10, 2);
    const std::uint64_t mtime_ns = get(p + 56, 4), ctime_ns = get(p + 68, 4);
    if ((flags & ~std::uint64_t{kDecryptFlag}) != 0 || path_len == 0 || path_len >= sizeof r.path ||
        p[kPathAt] != '/' || std::memchr(p + kPathAt, '\0', path_len) != nullptr ||
        mtime_ns >= 1000000000 || ctime_ns >= 1000000000 || get(p + 40, 8) > INT64_MAX ||
        get(p + 72, 8) > INT64_MAX)
        return RecordCheck::Field;
    r.decrypt = (flags & kDecryptFlag) != 0;
    r.dev = get(p + 16, 8);
    r.ino = get(p + 24, 8);
    r.uid = static_cast<std::uint32_t>(get(p + 32, 4));
    r.gid = static_cast<std::uint32_t>(get(p + 36, 4));
    r.size = get(p + 40, 8);
    r.mtime.tv_sec = static_cast<time_t>(get(p + 48, 8));
    r.mtime.tv_nsec = static_cast<long>(mtime_ns);
    r.ctime.tv_sec = static_cast<time_t>(get(p + 60, 8));
    r.ctime.tv_nsec = static_cast<long>(ctime_ns);
    r.result_size = get(p + 72, 8);
    std::memcpy(r.digest, p + 80, kDigestSize);
    std::memcpy(r.path, p + kPathAt, path_len);
    r.path[path_len] = '\0';
    return RecordCheck::Sound;
}

const char* record_check_text(RecordCheck c) {
    switch (c) {
    case RecordCheck::Sound:
        break;
    case RecordCheck::Short:
        return "its record is cut short";
    case RecordCheck::Magic:
        return "its record is not one of this program";
    case RecordCheck::Version:
        return "its record is of a version this program does not read";
    case RecordCheck::Length:
        return "its record's length is wrong";
    case RecordCheck::Checksum:
        return "its record is torn or changed (its checksum does not match)";
    case RecordCheck::Field:
        return "its record holds a value out of range";
    }
    return "its record is sound";
}

} // namespace in_place
