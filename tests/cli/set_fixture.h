// What the tests of sets of files (-i over many files, -r, -t over a tree)
// share: a scratch directory with a tree of files and a TMP directory of
// its own, runs of the program there, the summary line read back, and the
// judgement of a file as its plain text or its whole encryption.
// Test-only.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cli/runner.h"
#include "support/file_bytes.h"
#include "support/unprivileged.h"

namespace settest {

inline constexpr char kPhrase[] = "Secret1";

// The summary line's figures, all -1 where there is no summary.
struct Summary {
    long done = -1, skipped = -1, failed = -1, not_begun = -1;
    std::string verb; // "encrypted", "decrypted"
};

inline Summary summary_of(const std::string& err) {
    static const std::regex line(
        R"(quillok: (\d+) files? (encrypted|decrypted|rekeyed), (\d+) skipped, (\d+) failed(, (\d+) not begun)?\n$)");
    std::smatch m;
    Summary s;
    if (!std::regex_search(err, m, line)) return s;
    s.done = std::stol(m[1]);
    s.verb = m[2];
    s.skipped = std::stol(m[3]);
    s.failed = std::stol(m[4]);
    s.not_begun = m[6].matched ? std::stol(m[6]) : 0;
    return s;
}

inline std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// n bytes of a pattern of its own for file `seed`.
inline std::string content(std::size_t n, unsigned seed) {
    const qtest::Bytes b = qtest::pattern_bytes(n, seed);
    return std::string(b.begin(), b.end());
}

// Whether bytes are the whole encryption of plain under kPhrase (CBC).
inline bool whole_encryption(const std::string& cipher, const std::string& plain) {
    return cipher.size() == (plain.size() / 8 + 1) * 8 &&
           clitest::openssl_decrypt(false, clitest::short_key_hex(kPhrase), cipher) == plain;
}

// A scratch directory holding the tree `root` and the TMP directory `tmp`
// (both usable by user nobody), and the plain files that the test made, by
// path.
class Scene {
  public:
    Scene() {
        mkdir(root.c_str(), 0777);
        mkdir(tmp.c_str(), 0777);
        chmod(tmp.c_str(), 0777); // past the umask: for nobody too
    }

    // A plain file of the tree, its directories made.
    void add(const std::string& rel, const std::string& bytes) {
        const std::string path = root + "/" + rel;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        clitest::write_file(path, bytes);
        files[path] = bytes;
    }

    // Everything in the tree to user nobody, for a run as nobody.
    void give_to_nobody() const {
        qtest::chown_to_nobody(root);
        for (const auto& e : std::filesystem::recursive_directory_iterator(root))
            if (!e.is_symlink()) qtest::chown_to_nobody(e.path().string());
    }

    // The program with `args`, TMP set to the scene's.
    clitest::Command command(std::vector<std::string> args, bool as_nobody = false) const {
        clitest::Command c{.env = {"TMP=" + tmp}, .as_nobody = as_nobody};
        c.argv = {clitest::exe()};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        return c;
    }
    clitest::Result quillok(std::vector<std::string> args, bool as_nobody = false) const {
        return clitest::run(command(std::move(args), as_nobody));
    }

    std::vector<std::string> temp_files() const { return clitest::names_starting(tmp, "TMP"); }

    clitest::TempDir dir;
    std::string root = dir.path("tree"), tmp = dir.path("tmp");
    std::map<std::string, std::string> files; // path: plain text
};

} // namespace settest
