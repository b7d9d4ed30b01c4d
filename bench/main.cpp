// `make bench`: the transform against the DES limit of its library and
// against openssl enc, the command line against openssl enc, the in-place
// processing against openssl enc and cp, peak memory for a small and a
// large file, and start-up with a small and a large help file. Compared figures run side by side in
// every round, in an order that turns from round to round; each ratio is the median of the ratios
// of the rounds, so that a noisy moment of a shared machine touches both sides of a ratio alike.
// The table goes to standard output, each run to standard error as it ends.
//
//   quillok_bench --dir WORK --program EXE --help-file HLP [--mib 256]
//                 [--rounds 5] [--memory-mib 1024] [--startup-runs 15]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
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
        if (k == "--dir")
            o.dir = v;
        else if (k == "--program")
            o.program = v;
        else if (k == "--help-file")
            o.help_file = v;
        else if (k == "--mib")
            o.mib = std::stoul(v);
        else if (k == "--memory-mib")
            o.memory_mib = std::stoul(v);
        else if (k == "--rounds")
            o.rounds = std::stoi(v);
        else if (k == "--startup-runs")
            o.startup_runs = std::stoi(v);
        else
            die("unknown option " + k);
    }
    if (o.dir.empty() || o.program.empty() || o.help_file.empty() || o.mib == 0 || o.rounds < 1 ||
        o.startup_runs < 1)
        die("usage: quillok_bench --dir WORK --program EXE --help-file HLP [--mib N] [--rounds N]"
            " [--memory-mib N] [--startup-runs N]");
    return o;
}

// openssl enc with the benchmark's key, the legacy provider for DES.
std::vector<std::string> openssl(const std::string& mode, bool encrypt, const std::string& in,
                                 const std::string& out) {
    std::vector<std::string> a = {"openssl",   "enc",           "-des-" + mode, "-nopad",
                                  "-provider", "legacy",        "-provider",    "default",
                                  "-K",        bench::key_hex()};
    if (mode == "cbc") a.insert(a.end(), {"-iv", "0000000000000000"});
    if (!encrypt) a.push_back("-d");
    a.insert(a.end(), {"-in", in, "-out", out});
    return a;
}

// openssl enc into a temporary file, cp over the file, sync of the file,
// the temporary file removed: the in-place processing done by hand.
std::vector<std::string> openssl_in_place(const std::string& file) {
    std::string script;
    for (const std::string& a : openssl("cbc", true, "$1", "$2"))
        script += (a[0] == '$' ? "\"" + a + "\"" : a) + " ";
    script += "&& cp \"$2\" \"$1\" && sync \"$1\" && rm \"$2\"";
    return {"sh", "-c", script, "sh", file, file + ".tmp"};
}

// Figures compared with each other: each runs once per round.
struct Group {
    std::vector<std::string> labels;
    std::vector<std::function<Sample()>> runs;
    std::vector<std::vector<Sample>> samples; // by run, then by round
};

void run_rounds(Group& g, int rounds) {
    const std::size_t n = g.runs.size();
    g.samples.assign(n, {});
    for (int r = 0; r < rounds; ++r)
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = (i + static_cast<std::size_t>(r)) % n;
            const Sample s = g.runs[k]();
            std::fprintf(stderr, "  round %d  %-44s %8.3f s wall %8.3f s cpu %7ld KiB\n", r + 1,
                         g.labels[k].c_str(), s.seconds, s.cpu_seconds, s.max_rss_kib);
            g.samples[k].push_back(s);
        }
}

// Which time a figure is judged by: processor time for the cipher work,
// which a busy machine stretches least; the wall clock where the disk or
// the terminal takes part.
enum class Clock { Wall, Cpu };

double seconds(const Sample& s, Clock c) {
    return c == Clock::Cpu ? s.cpu_seconds : s.seconds;
}

// The median over the rounds of a / b, with a and b taken in the same round.
double ratio(const std::vector<Sample>& a, const std::vector<Sample>& b, Clock c = Clock::Wall) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        r.push_back(seconds(a[i], c) / seconds(b[i], c));
    return median(r);
}

double median_seconds(const std::vector<Sample>& s, Clock c = Clock::Wall) {
    std::vector<double> v;
    for (const Sample& x : s)
        v.push_back(seconds(x, c));
    return median(v);
}

long max_rss(const std::vector<Sample>& s) {
    long m = 0;
    for (const Sample& x : s)
        m = std::max(m, x.max_rss_kib);
    return m;
}

std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

std::string kib(long k) {
    return std::to_string(k) + " KiB";
}

// One row of the table; verdict "" for a figure that is context only.
void row(const std::string& figure, const std::string& measured, const std::string& against,
         double r, const std::string& target, const char* verdict = "") {
    std::printf("| %s | %s | %s | %.3f | %s%s |\n", figure.c_str(), measured.c_str(),
                against.c_str(), r, target.c_str(), verdict);
}

const char* verdict(bool met) {
    return met ? ": met" : ": MISSED";
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--work") == 0)
        return bench::work(std::vector<std::string>(argv + 2, argv + argc));
    Options o = parse(argc, argv);
    bench::set_self(fs::canonical("/proc/self/exe").string());
    fs::create_directories(o.dir);
    o.dir = fs::canonical(o.dir).string(); // the program starts in directories of its own

    std::fprintf(stderr, "bench: %zu MiB files in %s\n", o.mib, o.dir.c_str());
    const std::string plain = o.dir + "/plain.bin";
    bench::make_file(plain, o.mib);
    const std::string ours = o.dir + "/inplace-ours.bin", theirs = o.dir + "/inplace-openssl.bin";
    fs::copy_file(plain, ours, fs::copy_options::overwrite_existing);
    fs::copy_file(plain, theirs, fs::copy_options::overwrite_existing);

    // (a) The transform alone, output to /dev/null, against the library's
    // DES over memory and against openssl enc; decryption reads a file that
    // the transform wrote, so that its final block is sound.
    struct Cipher {
        std::string mode, direction;
    };
    const std::vector<Cipher> ciphers = {
        {"cbc", "encrypt"}, {"cbc", "decrypt"}, {"ecb", "encrypt"}, {"ecb", "decrypt"}};
    std::vector<Group> transforms;
    for (const Cipher& c : ciphers) {
        const bool enc = c.direction == "encrypt";
        std::string in = plain;
        if (!enc) {
            in = o.dir + "/plain." + c.mode;
            run_self({"transform", plain, in, c.mode, "encrypt"});
        }
        const std::string size = std::to_string(fs::file_size(in));
        const std::string tag = c.mode + " " + c.direction;
        transforms.push_back(
            {{"transform " + tag, "DES limit " + tag, "openssl enc " + tag},
             {[=] {
                  return run_self({"transform", in, "/dev/null", c.mode, c.direction});
              },
              [=] {
                  return run_self({"des", c.mode, c.direction, size});
              },
              [=] { return run(openssl(c.mode, enc, in, "/dev/null")); }},
             {}});
    }
    std::fprintf(stderr, "bench: transform, %d rounds\n", o.rounds);
    for (Group& g : transforms)
        run_rounds(g, o.rounds);

    // (e) The command line, CBC, from the page-cached file to a file beside
    // it, against openssl enc doing the same; it also flushes its result
    // to the disk before it renames it over OUTPUT.
    std::vector<Group> commands;
    for (const bool enc : {true, false}) {
        const std::string in = enc ? plain : o.dir + "/plain.cbc";
        const std::string tag = enc ? "cbc encrypt" : "cbc decrypt";
        commands.push_back(
            {{"quillok " + std::string(enc ? "-e" : "-d") + " -h KEY", "openssl enc " + tag},
             {[=] {
                  return run({o.program, enc ? "-e" : "-d", "-h", bench::key_hex(), in,
                              o.dir + "/cli.out"});
              },
              [=] { return run(openssl("cbc", enc, in, o.dir + "/openssl.out")); }},
             {}});
    }
    std::fprintf(stderr, "bench: command line, %d rounds\n", o.rounds);
    for (Group& g : commands)
        run_rounds(g, o.rounds);

    // (b) The in-place processing against openssl enc, cp and sync; the
    // disk takes part, so it gets two rounds more.
    Group in_place = {{"process_file cbc encrypt", "openssl enc + cp + sync"},
                      {[=] {
                           return run_self({"in-place", ours});
                       },
                       [=] { return run(openssl_in_place(theirs)); }},
                      {}};
    std::fprintf(stderr, "bench: in-place, %d rounds\n", o.rounds + 2);
    run_rounds(in_place, o.rounds + 2);

    // (c) Peak memory of the in-place processing and of the command line,
    // small and large file.
    std::fprintf(stderr, "bench: memory, 1 MiB and %zu MiB\n", o.memory_mib);
    const std::string small = o.dir + "/small.bin", large = o.dir + "/large.bin";
    bench::make_file(small, 1);
    bench::make_file(large, o.memory_mib);
    const Sample mem_small = run_self({"in-place", small});
    const Sample mem_large = run_self({"in-place", large});
    const auto command = [&](const std::string& in) {
        return run({o.program, "-e", "-h", bench::key_hex(), in, o.dir + "/cli.out"});
    };
    const Sample cli_small = command(small);
    const Sample cli_large = command(large);
    fs::remove(large);

    // (d) Start-up with the shipped help file and with 16,000 screens: with
    // an index of the shipped size (the screens must cost nothing) and with
    // all 16,000 in the index (which start-up reads twice).
    std::fprintf(stderr, "bench: start-up, %d rounds\n", o.startup_runs);
    const std::string few = o.dir + "/few-indexed.hlp", all = o.dir + "/all-indexed.hlp";
    bench::make_large_help(few, 8);
    bench::make_large_help(all, 3200);
    Group starts{{"start-up, shipped help", "start-up, 16,000 screens, 40 indexed",
                  "start-up, 16,000 screens, all indexed"},
                 {},
                 {}};
    for (const std::string& help : {o.help_file, few, all}) {
        const std::string dir =
            bench::program_dir(o.dir + "/run-" + fs::path(help).stem().string(), o.program, help);
        bench::startup_seconds(dir); // the first run creates the settings file
        starts.runs.push_back([=] { return Sample{bench::startup_seconds(dir), 0, 0}; });
    }
    run_rounds(starts, o.startup_runs);

    // The table.
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M %Z", std::localtime(&now));
    std::printf("Measured %s on %ld cores; %zu MiB page-cached file; medians of %d rounds "
                "(in-place %d, start-up %d).\nTransform figures in processor time (user + "
                "system), the others in wall-clock time.\n\n",
                date, sysconf(_SC_NPROCESSORS_ONLN), o.mib, o.rounds, o.rounds + 2, o.startup_runs);
    std::printf("| Figure | Measured | Against | Ratio | Target |\n|---|---|---|---|---|\n");
    const double bytes = static_cast<double>(o.mib * bench::kMiB);
    const auto mbs = [&](double s) { return fmt("%.1f MB/s", bytes / s / 1e6); };
    for (std::size_t i = 0; i < ciphers.size(); ++i) {
        const Cipher& c = ciphers[i];
        const auto& s = transforms[i].samples;
        const std::string name =
            "transform " + std::string(c.mode == "cbc" ? "CBC " : "ECB ") + c.direction;
        const std::string measured = mbs(median_seconds(s[0], Clock::Cpu));
        const double limit = ratio(s[1], s[0], Clock::Cpu);
        row(name, measured, "DES_" + c.mode + "_encrypt " + mbs(median_seconds(s[1], Clock::Cpu)),
            limit, ">= 0.95", verdict(limit >= 0.95));
        row(name, measured,
            "openssl enc -des-" + c.mode + " " + mbs(median_seconds(s[2], Clock::Cpu)),
            ratio(s[2], s[0], Clock::Cpu), "context");
    }
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const auto& s = commands[i].samples;
        const std::string name =
            std::string("command line CBC ") + (i == 0 ? "encrypt" : "decrypt");
        const double cpu = ratio(s[1], s[0], Clock::Cpu);
        row(name + ", file to file, processor time", mbs(median_seconds(s[0], Clock::Cpu)),
            "openssl enc " + mbs(median_seconds(s[1], Clock::Cpu)), cpu, ">= 0.95",
            verdict(cpu >= 0.95));
        row(name + ", wall clock with the flush", mbs(median_seconds(s[0])),
            "openssl enc " + mbs(median_seconds(s[1])), ratio(s[1], s[0]), "context");
    }
    const auto& ip = in_place.samples;
    const double ip_ratio = ratio(ip[0], ip[1]);
    row("in-place CBC encrypt: transform, copy back, fsync", fmt("%.2f s", median_seconds(ip[0])),
        "openssl enc + cp + sync " + fmt("%.2f s", median_seconds(ip[1])), ip_ratio, "<= 1.15",
        verdict(ip_ratio <= 1.15));
    row("peak memory, in-place, " + std::to_string(o.memory_mib) + " MiB file",
        kib(mem_large.max_rss_kib), "1 MiB file " + kib(mem_small.max_rss_kib),
        static_cast<double>(mem_large.max_rss_kib) / static_cast<double>(mem_small.max_rss_kib),
        "flat (< 1 MiB more)", verdict(mem_large.max_rss_kib - mem_small.max_rss_kib < 1024));
    row("peak memory, command line, " + std::to_string(o.memory_mib) + " MiB file",
        kib(cli_large.max_rss_kib), "1 MiB file " + kib(cli_small.max_rss_kib),
        static_cast<double>(cli_large.max_rss_kib) / static_cast<double>(cli_small.max_rss_kib),
        "flat (< 1 MiB more)", verdict(cli_large.max_rss_kib - cli_small.max_rss_kib < 1024));
    row("peak memory, transform, " + std::to_string(o.mib) + " MiB file",
        kib(max_rss(transforms[0].samples[0])),
        "openssl enc " + kib(max_rss(transforms[0].samples[2])),
        static_cast<double>(max_rss(transforms[0].samples[0])) /
            static_cast<double>(max_rss(transforms[0].samples[2])),
        "context");
    const auto& st = starts.samples;
    const std::string shipped = "shipped help file " + fmt("%.1f ms", 1000 * median_seconds(st[0]));
    const double few_ratio = ratio(st[1], st[0]);
    row("start-up to the main menu, 16,000 screens, 40 indexed",
        fmt("%.1f ms", 1000 * median_seconds(st[1])), shipped, few_ratio,
        "flat: screens not read (<= 1.05)", verdict(few_ratio <= 1.05));
    row("start-up to the main menu, 16,000 screens, all indexed",
        fmt("%.1f ms", 1000 * median_seconds(st[2])), shipped, ratio(st[2], st[0]),
        "context: index of 16,000 lines read twice");
    std::fflush(stdout);
    return 0;
}
