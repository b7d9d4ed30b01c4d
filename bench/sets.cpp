// Sets of files in place: all jobs against one job and against a shell
// loop, and the memory of a large set.
#include "sets.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace bench {

namespace {

namespace fs = std::filesystem;

// Each in-place set takes 64 x 8 = 512 MiB, and measure keeps two sets at once, so the directory
// needs over 1 GiB of room, temporary files included.
constexpr int kSetFiles = 64;
constexpr std::size_t kSetFileMib = 8;
constexpr int kSmallDirs = 100, kSmallFiles = 100; // 10,000 files
// In KiB, the unit of max_rss_kib: 102400 KiB is 100 MiB.
constexpr long kSmallRssKib = 100 * 1024;

// quillok -i over the set, quietly, with the benchmark's key.
std::vector<std::string> quillok_set(const std::string& program, const std::string& dir,
                                     bool encrypt, const std::string& jobs) {
    std::vector<std::string> a = {program, encrypt ? "-e" : "-d", "-h", key_hex(), "-q", "-r",
                                  "-i"};
    // With jobs empty the option is left out and the program picks its own number of jobs.
    if (!jobs.empty()) a.insert(a.end(), {"--jobs", jobs});
    a.push_back(dir);
    return a;
}

// The in-place steps done by hand, one file after another: openssl enc
// into a temporary file, its flush, cp over the file, the file's flush,
// the temporary file removed.
std::vector<std::string> openssl_loop(const std::string& dir, bool encrypt) {
    // The pattern is expanded once, before the first pass, so the .tmp files made on the way are
    // not taken up. -nopad works because 8 MiB is a whole number of 8-byte DES blocks. A failed
    // step ends the script with status 1 instead of going on to the next file.
    const std::string script =
        std::string("for f in \"$1\"/*; do openssl enc -des-cbc -nopad -provider legacy "
                    "-provider default -K ") +
        key_hex() + " -iv 0000000000000000" + (encrypt ? "" : " -d") +
        " -in \"$f\" -out \"$f.tmp\" && sync \"$f.tmp\" && cp \"$f.tmp\" \"$f\" && sync \"$f\" "
        "&& rm \"$f.tmp\" || exit 1; done";
    // After -c and the script, the second sh becomes $0 and dir becomes $1, so the path is never
    // parsed as shell text.
    return {"sh", "-c", script, "sh", dir};
}

std::string seconds_text(double s) {
    return fmt("%.2f s", s);
}

} // namespace

SetBench::SetBench(const std::string& dir, const std::string& program, unsigned cores)
    : dir_(dir), program_(program), ours_(dir + "/set-ours"), theirs_(dir + "/set-openssl"),
      small_(dir + "/set-small"), cores_(cores) {}

void SetBench::measure(int rounds) {
    std::fprintf(stderr, "bench: sets, %d files of %zu MiB, %d rounds\n", kSetFiles, kSetFileMib,
                 rounds);
    for (const std::string& d : {ours_, theirs_}) {
        fs::create_directories(d);
        for (int i = 0; i < kSetFiles; ++i)
            make_file(d + "/f" + std::to_string(i), kSetFileMib);
    }
    // Each timed run encrypts; the untimed one after it turns the files
    // back, so that every run starts from the same plain files.
    const auto timed = [](std::vector<std::string> forth, std::vector<std::string> back) {
        // The closure copies both command lines, since it is called from run_rounds after timed
        // and its parameters are gone.
        return [=] {
            const Sample s = run(forth);
            run(back);
            return s;
        };
    };
    // The order of these add calls fixes the indexes that print uses: 0 for all jobs, 1 for one
    // job, 2 for the loop.
    in_place_.add("quillok -e -i -r, all jobs", timed(quillok_set(program_, ours_, true, ""),
                                                      quillok_set(program_, ours_, false, "")));
    in_place_.add("quillok -e -i -r --jobs 1", timed(quillok_set(program_, ours_, true, "1"),
                                                     quillok_set(program_, ours_, false, "")));
    in_place_.add("openssl enc + sync + cp + sync, a loop",
                  timed(openssl_loop(theirs_, true), openssl_loop(theirs_, false)));
    run_rounds({&in_place_}, rounds);
    fs::remove_all(ours_);
    fs::remove_all(theirs_);

    std::fprintf(stderr, "bench: sets, %d small files\n", kSmallDirs * kSmallFiles);
    for (int d = 0; d < kSmallDirs; ++d) {
        const std::string sub = small_ + "/d" + std::to_string(d);
        fs::create_directories(sub);
        for (int f = 0; f < kSmallFiles; ++f) {
            std::FILE* out = std::fopen((sub + "/f" + std::to_string(f)).c_str(), "wb");
            // fclose is checked too, because buffered data may fail to reach the disk until then.
            if (out == nullptr || std::fprintf(out, "small file %d of %d\n", f, d) < 0 ||
                std::fclose(out) != 0)
                die("cannot write " + sub);
        }
    }
    // The decrypting run needs the files that this one encrypts, so the order matters; the larger
    // of the two peaks is kept.
    const long there = run(quillok_set(program_, small_, true, "")).max_rss_kib;
    const long back = run(quillok_set(program_, small_, false, "")).max_rss_kib;
    small_rss_kib_ = std::max(there, back);
    fs::remove_all(small_);
}

void SetBench::print() const {
    const auto& s = in_place_.samples;
    // The wanted speed-up is 3.00 on 4 cores and stops growing at 6.00 from 8 cores on.
    const double want = 0.75 * std::min(cores_, 8u);
    const std::string set = std::to_string(kSetFiles) + " files of " + std::to_string(kSetFileMib) +
                            " MiB, in place CBC encrypt";
    // One job over all jobs, so higher is better: 8 s against 2 s gives 4.00.
    const double against_one = ratio(s[1], s[0]);
    row(set + ": all jobs against one", "all jobs", seconds_text(median_seconds(s[0])),
        "--jobs 1 " + seconds_text(median_seconds(s[1])), against_one,
        ">= " + fmt("%.2f", want) + " (0.75 x min(cores, 8)) faster", verdict(against_one >= want));
    // The other way round, all jobs over the loop, so lower is better: on 4 cores the limit is 1 /
    // 3.00, about 0.333.
    const double against_loop = ratio(s[0], s[2]);
    row(set + ": against a shell loop", "all jobs", seconds_text(median_seconds(s[0])),
        "openssl enc + sync + cp + sync " + seconds_text(median_seconds(s[2])), against_loop,
        "<= " + fmt("%.3f", 1.0 / want) + " (1 / (0.75 x min(cores, 8)))",
        verdict(against_loop <= 1.0 / want));
    // The verdict compares whole KiB, not the rounded ratio: 102401 KiB misses the target though
    // its ratio is very close to 1.
    row("peak memory, -e -i -r over 10,000 small files (and back)", "all jobs",
        std::to_string(small_rss_kib_) + " KiB", "100 MiB",
        static_cast<double>(small_rss_kib_) / static_cast<double>(kSmallRssKib), "<= 1.00",
        verdict(small_rss_kib_ <= kSmallRssKib));
}

} // namespace bench
