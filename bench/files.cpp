// The benchmark's input files and program directories.
#include <filesystem>
#include <fstream>

#include "bench.h"

namespace bench {

namespace fs = std::filesystem;

void make_file(const std::string& path, std::size_t mib) {
    // One block is refilled and written for each MiB, so memory use does not grow with the file.
    std::vector<char> block(kMiB);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t m = 0; m < mib; ++m) {
        // The term in m makes neighbouring blocks differ: byte 0 is 0 in block 0, 131 in block 1
        // and 262 & 0xFF = 6 in block 2.
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((m * 131 + i * 7 + (i >> 9)) & 0xFF);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // The stream keeps its error state, so this one check also catches a failed open or an earlier
    // failed write.
    if (!out.flush()) die("cannot write " + path);
}

void make_large_help(const std::string& path, int paragraphs) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "Generated help file for the start-up benchmark.\r\n%%\r\n";
    constexpr int kChapters = 5, kScreensPerChapter = 3200;
    // Chapter 2, paragraph 0 gives the line "2,0:3201". Above 3,200 paragraphs a chapter would run
    // into the screens of the next, and the last would name screens that the file does not hold.
    for (int c = 1; c <= kChapters; ++c)
        for (int p = 0; p < paragraphs; ++p)
            out << c << ',' << p << ':' << (c - 1) * kScreensPerChapter + p + 1 << "\r\n";
    out << "%%\r\n";
    const std::string line(72, 'x');
    for (int s = 1; s <= kChapters * kScreensPerChapter; ++s) {
        out << '.' << s << "\r\nScreen " << s << "\r\n";
        for (int l = 0; l < 12; ++l)
            out << line << "\r\n";
    }
    if (!out.flush()) die("cannot write " + path);
}

std::string program_dir(const std::string& dir, const std::string& program,
                        const std::string& help) {
    fs::create_directories(dir);
    fs::copy_file(program, dir + "/quillok", fs::copy_options::overwrite_existing);
    fs::copy_file(help, dir + "/quillok.hlp", fs::copy_options::overwrite_existing);
    return dir;
}

} // namespace bench
