// OpenSSL's DES interface is deprecated, and still the one that gives the
// block calls as they stand.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "e2e/program.h"

#include <gtest/gtest.h>

#include <openssl/des.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qtest {

namespace fs = std::filesystem;

// The members copy first: scratch makes the directory and dir and exe are built from it before
// this body runs, so their order in the struct matters. A failed copy throws, and the test stops
// there.
ProgramDir::ProgramDir() {
    fs::copy_file(std::string(QUILLOK_BIN_DIR) + "/quillok", exe);
    fs::copy_file(std::string(QUILLOK_BIN_DIR) + "/quillok.hlp", dir + "/quillok.hlp");
    fs::permissions(dir, fs::perms::all, fs::perm_options::add);
}

e2e::PtyOptions in_dir(const ProgramDir& d) {
    e2e::PtyOptions o;
    o.cwd = d.dir;
    // TMPDIR is dropped so that an inherited value cannot compete with TMP.
    o.set_env("TMP", d.dir).unset_env("TMPDIR");
    return o;
}

FileStamp stamp(const std::string& path) {
    struct stat st {};
    // A missing file gives size -1, which no existing file has, so it differs even from an empty
    // one.
    if (stat(path.c_str(), &st) != 0) return {};
    auto ns = [](const timespec& ts) {
        return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    };
    // The change time is kept beside the modification time because a program can set the latter
    // back, but not the former.
    return {static_cast<long long>(st.st_size), ns(st.st_ctim), ns(st.st_mtim)};
}

bool has_temp_file(const std::string& dir) {
    std::error_code ec;
    // With ec given, a directory that cannot be opened yields an empty range, so the answer is
    // false.
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().starts_with("TMP")) return true;
    return false;
}

::testing::AssertionResult run_over(e2e::PtyTerm& t, const std::string& file,
                                    const FileStamp& before, const std::string& tmp_dir,
                                    int timeout_ms) {
    const std::string file_dir = fs::path(file).parent_path().string();
    return e2e::settles(
        t,
        [&] {
            // The file changes only in the overwrite, while a temporary file
            // stands; both together happen only once the run is over.
            return stamp(file) != before && !has_temp_file(file_dir) && !has_temp_file(tmp_dir) &&
                   !t.has_text("crypting ") && !t.has_text("Are you sure?");
        },
        "the run on " + file + " over", timeout_ms);
}

void leave(e2e::PtyTerm& t) {
    t.send_esc();
    // A failed ASSERT returns from this helper alone; the calling test goes on.
    ASSERT_TRUE(e2e::shows(t, "Are you sure?"));
    t.send("y");
    t.key(e2e::Key::Enter);
    EXPECT_TRUE(e2e::exits_with(t, 0));
    EXPECT_TRUE(e2e::terminal_restored(t));
}

void start_run(e2e::PtyTerm& t, const char* item, const std::string& name,
               const std::string& phrase, const std::function<void()>& in_dialog) {
    t.send(item);
    t.key(e2e::Key::Enter);
    ASSERT_TRUE(e2e::shows(t, " Select file "));
    // The name field starts with the selector's pattern; without the three backspaces the name
    // would be added to it.
    t.key(e2e::Key::Backspace, 3);
    t.send(name);
    t.key(e2e::Key::Enter);
    for (const char* title : {"Enter Password", "Verify Password"}) {
        ASSERT_TRUE(e2e::shows(t, title));
        if (in_dialog) in_dialog();
        t.send(phrase);
        t.key(e2e::Key::Enter); // on to Keep
        t.key(e2e::Key::Enter);
        // Waiting for the old dialog to go keeps the next phrase from being typed into it.
        ASSERT_TRUE(e2e::gone(t, title));
    }
    ASSERT_TRUE(e2e::shows(t, "Are you sure?"));
    t.send("y");
    t.key(e2e::Key::Enter);
}

std::string des_cbc_decrypt(const std::string& cipher, const unsigned char key[8]) {
    DES_cblock k, iv{};
    std::memcpy(k, key, sizeof k);
    DES_key_schedule ks;
    // The unchecked call takes the key as given, without testing parity or weak keys.
    DES_set_key_unchecked(&k, &ks);
    std::string out(cipher.size(), '\0');
    // The length must be a multiple of 8. The filler is not stripped: 24 bytes in give 24 bytes
    // out.
    DES_ncbc_encrypt(reinterpret_cast<const unsigned char*>(cipher.data()),
                     reinterpret_cast<unsigned char*>(out.data()), static_cast<long>(cipher.size()),
                     &ks, &iv, DES_DECRYPT);
    return out;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes can be read back once
    // this returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace qtest
