// Fuzz target: the configuration record from arbitrary file contents. The
// bytes become the file at ConfigPath (in a private temporary directory),
// config_load reads them, config_save writes the record back. The file must
// then be exactly the ten bytes of the record, with EncType, KeyLength and
// the reserved words as read (bytes the file did not reach are zero), it
// must be read-only again, and loading it again must give the same record.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_fatal.h"
#include "settings/config.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "config: %s\n", what);
    std::abort();
}

// One directory for the whole run, removed at exit.
char dir[] = "/tmp/quillok-fuzz-config-XXXXXX";

void remove_dir() {
    unlink(ConfigPath);
    rmdir(dir);
}

bool set_up() {
    fuzz::catch_fatal_errors();
    if (mkdtemp(dir) == nullptr) return false;
    std::snprintf(ConfigPath, sizeof ConfigPath, "%s/quillok.cfg", dir);
    std::atexit(remove_dir);
    return true;
}

bool read_only() {
    struct stat st {};
    return stat(ConfigPath, &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = set_up();
    check(ready, "no temporary directory");

    unlink(ConfigPath);
    std::FILE* f = std::fopen(ConfigPath, "wb");
    check(f != nullptr, "cannot write the file");
    check(std::fwrite(data, 1, size, f) == size && std::fclose(f) == 0, "cannot write the file");

    // The ten bytes the record must hold: the file's first bytes over zeros.
    unsigned char expected[10] = {};
    if (size > 0) std::memcpy(expected, data, size < 10 ? size : 10);

    ConfigRecord = Config{};
    try {
        config_load();
        check(read_only(), "not read-only after config_load");
        config_save();
    } catch (const fuzz::Fatal&) {
        check(false, "fatal error on a file that can be read and written");
    }
    check(read_only(), "not read-only after config_save");

    f = std::fopen(ConfigPath, "rb");
    check(f != nullptr, "file gone after config_save");
    unsigned char written[12];
    const std::size_t n = std::fread(written, 1, sizeof written, f);
    std::fclose(f);
    check(n == 10, "the file is not ten bytes");
    check(std::memcmp(written, expected, 10) == 0, "the record did not round-trip");

    const Config saved = ConfigRecord;
    ConfigRecord = Config{};
    config_load();
    check(std::memcmp(&saved, &ConfigRecord, sizeof saved) == 0, "reloading changed the record");
    return 0;
}
