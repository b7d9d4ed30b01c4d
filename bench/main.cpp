// `make bench`: the transform against the DES limit of its library and
// against openssl enc, the in-place processing against openssl enc and cp,
// peak memory for a small and a large file, and start-up with a small and
// a large help file. Compared figures run side by side in every round, in
// an order that turns from round to round; each ratio is the median of the
// ratios of the rounds, so that a noisy moment of a shared machine touches
// both sides of a ratio alike.
//
//   quillok_bench --dir WORK --program EXE --help-file HLP [--mib 256]
//                 [--rounds 5] [--memory-mib 1024] [--startup-runs 15]
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench.h"

namespace fs = std::filesystem;

namespace {

using bench::die;
using bench::median;
using bench::run;
using bench::run_self;
using bench::Sample;

struct Options {
    std::string dir, program, help_file;
    std::size_t mib = 256, memory_mib = 1024;
    int rounds = 5, startup_runs = 15;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--dir") o.dir = v;
        else if (k == "--program") o.program = v;
        else if (k == "--help-file") o.help_file = v;
        else if (k == "--mib") o.mib = std::stoul(v);
        else if (k == "--memory-mib") o.memory_mib = std::stoul(v);
        else if (k == "--rounds") o.rounds = std::stoi(v);
        else if (k == "--startup-runs") o.startup_runs = std::stoi(v);
        else die("unknown option " + k);
    }
    if (o.dir.empty() || o.program.empty() || o.help_file.empty() || o.mib == 0 || o.rounds < 1)
        die("usage: quillok_bench --dir WORK --program EXE --help-file HLP [--mib N] [--rounds N]"
            " [--memory-mib N] [--startup-runs N]");
    return o;
}

// A file of mib MiB of varied bytes (DES does not care which).
void make_file(const std::string& path, std::size_t mib) {
    std::vector<char> block(bench::kMiB);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t m = 0; m < mib; ++m) {
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((m * 131 + i * 7 + (i >> 9)) & 0xFF);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    if (!out.flush()) die("cannot write " + path);
}

// A help file of 16,000 screens, each a title and twelve lines of text. The
// index covers five chapters of `paragraphs` paragraphs each, paragraph p
// of chapter c naming screen (c - 1) x 3200 + p + 1: with 3,200 it names
// every screen.
void make_large_help(const std::string& path, int paragraphs) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "Generated help file for the start-up benchmark.\r\n%%\r\n";
    constexpr int kChapters = 5, kScreensPerChapter = 3200;
    for (int c = 1; c <= kChapters; ++c)
        for (int p = 0; p < paragraphs; ++p)
            out << c << ',' << p << ':' << (c - 1) * kScreensPerChapter + p + 1 << "\r\n";
    out << "%%\r\n";
    const std::string line(72, 'x');
    for (int s = 1; s <= kChapters * kScreensPerChapter; ++s) {
        out << '.' << s << "\r\nScreen " << s << "\r\n";
        for (int l = 0; l < 12; ++l) out << line << "\r\n";
    }
    if (!out.flush()) die("cannot write " + path);
}

std::string program_dir(const Options& o, const std::string& name, const std::string& help) {
    const std::string dir = o.dir + "/" + name;
    fs::create_directories(dir);
    fs::copy_file(o.program, dir + "/quillok", fs::copy_options::overwrite_existing);
    fs::copy_file(help, dir + "/quillok.hlp", fs::copy_options::overwrite_existing);
    return dir;
}

// openssl enc with the benchmark's key, the legacy provider for DES.
std::vector<std::string> openssl(const std::string& mode, bool encrypt, const std::string& in,
                                 const std::string& out) {
    std::vector<std::string> a = {"openssl",  "enc",     "-des-" + mode, "-nopad",
                                  "-provider", "legacy", "-provider",    "default",
                                  "-K",        bench::key_hex()};
    if (mode == "cbc") a.insert(a.end(), {"-iv", "0000000000000000"});
    if (!encrypt) a.push_back("-d");
    a.insert(a.end(), {"-in", in, "-out", out});
    return a;
}

// The figures of one comparison, each run once per round.
struct Group {
    std::vector<std::function<Sample()>> runs;
    std::vector<std::vector<Sample>> samples;
};

void run_rounds(std::vector<Group>& groups, int rounds) {
    for (Group& g : groups) g.samples.assign(g.runs.size(), {});
    for (int r = 0; r < rounds; ++r) {
        std::fprintf(stderr, "round %d of %d\n", r + 1, rounds);
        for (Group& g : groups) {
            const std::size_t n = g.runs.size();
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t k = (i + static_cast<std::size_t>(r)) % n;
                g.samples[k].push_back(g.runs[k]());
            }
        }
    }
}

// Which time a figure is judged by: processor time for the cipher work,
// which a busy machine stretches least; the wall clock where the disk or
// the terminal takes part.
enum class Clock { Wall, Cpu };

double seconds(const Sample& s, Clock c) { return c == Clock::Cpu ? s.cpu_seconds : s.seconds; }

// The median over the rounds of a / b, with a and b taken in the same round.
double ratio(const std::vector<Sample>& a, const std::vector<Sample>& b, Clock c = Clock::Wall) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        r.push_back(seconds(a[i], c) / seconds(b[i], c));
    return median(r);
}

double median_seconds(const std::vector<Sample>& s, Clock c = Clock::Wall) {
    std::vector<double> v;
    for (const Sample& x : s) v.push_back(seconds(x, c));
    return median(v);
}

long max_rss(const std::vector<Sample>& s) {
    long m = 0;
    for (const Sample& x : s) m = std::max(m, x.max_rss_kib);
    return m;
}

std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

void row(const std::string& figure, const std::string& measured, const std::string& against,
         double r, const std::string& target, const char* verdict) {
    std::printf("| %s | %s | %s | %.3f | %s%s |\n", figure.c_str(), measured.c_str(),
                against.c_str(), r, target.c_str(), verdict);
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--work") == 0)
        return bench::work(std::vector<std::string>(argv + 2, argv + argc));
    Options o = parse(argc, argv);
    bench::set_self(fs::canonical("/proc/self/exe").string());
    fs::create_directories(o.dir);
    o.dir = fs::canonical(o.dir).string(); // the program starts in a directory of its own

    const double bytes = static_cast<double>(o.mib * bench::kMiB);
    const auto mbs = [&](double seconds) { return fmt("%.1f MB/s", bytes / seconds / 1e6); };
    const std::string plain = o.dir + "/plain.bin";
    std::fprintf(stderr, "bench: %zu MiB files in %s\n", o.mib, o.dir.c_str());
    make_file(plain, o.mib);
    std::map<std::string, std::string> encrypted;
    for (const std::string mode : {"cbc", "ecb"}) {
        encrypted[mode] = o.dir + "/plain." + mode;
        run_self({"transform", plain, encrypted[mode], mode, "encrypt"});
    }
    const std::string ours = o.dir + "/inplace-ours.bin", theirs = o.dir + "/inplace-openssl.bin";
    fs::copy_file(plain, ours, fs::copy_options::overwrite_existing);
    fs::copy_file(plain, theirs, fs::copy_options::overwrite_existing);

    // (a) the transform, (b) the in-place processing: side by side per round.
    struct Cipher {
        std::string mode, direction;
    };
    const std::vector<Cipher> ciphers = {
        {"cbc", "encrypt"}, {"cbc", "decrypt"}, {"ecb", "encrypt"}, {"ecb", "decrypt"}};
    std::vector<Group> groups;
    for (const Cipher& c : ciphers) {
        const bool enc = c.direction == "encrypt";
        const std::string in = enc ? plain : encrypted[c.mode];
        const std::string size = std::to_string(fs::file_size(in));
        groups.push_back({{[=] { return run_self({"transform", in, "/dev/null", c.mode, c.direction}); },
                           [=] { return run_self({"des", c.mode, c.direction, size}); },
                           [=] { return run(openssl(c.mode, enc, in, "/dev/null")); }},
                          {}});
    }
    const std::string tmp = theirs + ".tmp";
    std::vector<std::string> shell = {"sh", "-c", "", "sh", theirs, tmp};
    {
        std::string script;
        for (const std::string& a : openssl("cbc", true, "$1", "$2"))
            script += (a[0] == '$' ? "\"" + a + "\"" : a) + " ";
        shell[2] = script + "&& cp \"$2\" \"$1\" && sync \"$1\" && rm \"$2\"";
    }
    groups.push_back({{[=] { return run_self({"in-place", ours}); },
                       [=] { return run(shell); }},
                      {}});
    run_rounds(groups, o.rounds);

    // (c) peak memory of the in-place processing, small and large file.
    std::fprintf(stderr, "bench: memory, 1 MiB and %zu MiB\n", o.memory_mib);
    const std::string small = o.dir + "/small.bin", large = o.dir + "/large.bin";
    make_file(small, 1);
    make_file(large, o.memory_mib);
    const Sample mem_small = run_self({"in-place", small});
    const Sample mem_large = run_self({"in-place", large});
    fs::remove(large);

    // (d) start-up with the shipped help file and with 16,000 screens, once
    // with all of them in the index and once with an index of the shipped
    // size (which shows what the screens cost apart from the index).
    std::fprintf(stderr, "bench: start-up\n");
    const std::string full_help = o.dir + "/full-index.hlp", small_help = o.dir + "/small-index.hlp";
    make_large_help(full_help, 3200);
    make_large_help(small_help, 8);
    std::vector<Group> starts;
    for (const std::string& help : {o.help_file, full_help, small_help}) {
        const std::string dir = program_dir(o, fs::path(help).stem().string(), help);
        bench::startup_seconds(dir); // the first run creates the settings file
        starts.push_back({{[=] { return Sample{bench::startup_seconds(dir), 0, 0}; }}, {}});
    }
    {
        Group all; // one group, so that the three turn in order round by round
        for (Group& g : starts) all.runs.push_back(g.runs[0]);
        std::vector<Group> one = {all};
        run_rounds(one, o.startup_runs);
        for (std::size_t i = 0; i < starts.size(); ++i) starts[i].samples = {one[0].samples[i]};
    }
    const std::vector<Sample>& start_shipped = starts[0].samples[0];

    // The table.
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M %Z", std::localtime(&now));
    std::printf("Measured %s on %ld cores; %zu MiB page-cached file; medians of %d rounds "
                "(start-up: %d).\nTransform figures in processor time (user + system), the "
                "others in wall-clock time.\n\n",
                date, sysconf(_SC_NPROCESSORS_ONLN), o.mib, o.rounds, o.startup_runs);
    std::printf("| Figure | Measured | Against | Ratio | Target |\n|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < ciphers.size(); ++i) {
        const Cipher& c = ciphers[i];
        const auto& s = groups[i].samples;
        const std::string name = "transform " + std::string(c.mode == "cbc" ? "CBC " : "ECB ") + c.direction;
        const double limit = ratio(s[1], s[0], Clock::Cpu);
        const std::string measured = mbs(median_seconds(s[0], Clock::Cpu));
        row(name, measured,
            std::string(c.mode == "cbc" ? "DES_cbc_encrypt" : "DES_ecb_encrypt") + " " +
                mbs(median_seconds(s[1], Clock::Cpu)),
            limit, ">= 0.95", limit >= 0.95 ? " met" : " MISSED");
        row(name, measured,
            "openssl enc -des-" + c.mode + " " + mbs(median_seconds(s[2], Clock::Cpu)),
            ratio(s[2], s[0], Clock::Cpu), "context", "");
    }
    const auto& ip = groups.back().samples;
    const double in_place = ratio(ip[0], ip[1]);
    row("in-place CBC encrypt (transform, copy back, fsync)", fmt("%.2f s", median_seconds(ip[0])),
        "openssl enc + cp + sync " + fmt("%.2f s", median_seconds(ip[1])), in_place, "<= 1.15",
        in_place <= 1.15 ? " met" : " MISSED");
    const double mem = static_cast<double>(mem_large.max_rss_kib) /
                       static_cast<double>(mem_small.max_rss_kib);
    const bool flat = mem_large.max_rss_kib - mem_small.max_rss_kib < 1024;
    row("peak memory, in-place " + std::to_string(o.memory_mib) + " MiB file",
        std::to_string(mem_large.max_rss_kib) + " KiB",
        "1 MiB file " + std::to_string(mem_small.max_rss_kib) + " KiB", mem, "flat (< 1 MiB more)",
        flat ? " met" : " MISSED");
    row("peak memory, transform " + std::to_string(o.mib) + " MiB file",
        std::to_string(max_rss(groups[0].samples[0])) + " KiB",
        "openssl enc " + std::to_string(max_rss(groups[0].samples[2])) + " KiB",
        static_cast<double>(max_rss(groups[0].samples[0])) /
            static_cast<double>(max_rss(groups[0].samples[2])),
        "context", "");
    const char* start_names[] = {"", "start-up to the main menu, 16,000 screens, all indexed",
                                 "start-up to the main menu, 16,000 screens, 40 indexed"};
    for (std::size_t i = 1; i < starts.size(); ++i) {
        const std::vector<Sample>& s = starts[i].samples[0];
        row(start_names[i], fmt("%.1f ms", 1000 * median_seconds(s)),
            "shipped help file " + fmt("%.1f ms", 1000 * median_seconds(start_shipped)),
            ratio(s, start_shipped), "flat (index only)", "");
    }
    std::fflush(stdout);
    return 0;
}
