// Files as bytes for the tests that make and look at them: reading and
// writing a whole file, a fixed pseudo-random pattern, the temporary files
// of a directory, a file's mode.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qtest {

using Bytes = std::vector<unsigned char>;

inline Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// n bytes of a fixed pseudo-random pattern.
inline Bytes pattern_bytes(std::size_t n, unsigned seed = 1) {
    Bytes b(n);
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<unsigned char>(x >> 16);
    }
    return b;
}

// The names of dir that begin with "TMP", as the temporary files are named.
inline std::vector<std::string> temp_files(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("TMP", 0) == 0) out.push_back(e.path().string());
    return out;
}

inline unsigned mode_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

inline bool all_zero(const char* buf, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (buf[i] != 0) return false;
    return true;
}

} // namespace qtest
