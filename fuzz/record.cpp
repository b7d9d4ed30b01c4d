// Fuzz target: the reader of the record beside a whole result, which
// --recover reads from a directory that other users may share. Whatever
// the bytes, it returns a verdict without reading past them; a record it
// calls sound has an absolute path without a NUL, times within a second,
// and encodes back to exactly the bytes it was read from.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/in_place_record.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "record: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    in_place::Record r;
    const in_place::RecordCheck c = in_place::decode_record(data, size, r);
    check(in_place::record_check_text(c) != nullptr, "a verdict without words");
    if (c != in_place::RecordCheck::Sound) {
        check(r.path[0] == '\0', "a refused record left a path");
        return 0;
    }
    check(r.path[0] == '/', "a relative path");
    check(std::strlen(r.path) < sizeof r.path, "an unterminated path");
    check(r.mtime.tv_nsec >= 0 && r.mtime.tv_nsec < 1000000000, "modification time");
    check(r.ctime.tv_nsec >= 0 && r.ctime.tv_nsec < 1000000000, "change time");
    unsigned char again[in_place::kMaxRecordSize];
    const std::size_t n = in_place::encode_record(r, again, sizeof again);
    check(n == size && std::memcmp(again, data, size) == 0, "read back is not what was read");
    return 0;
}
