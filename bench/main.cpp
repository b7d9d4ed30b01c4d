// `make bench`: the transform with 1, 2, 4, 8 and all threads against one
// thread and against the DES limit of its library on one core, the
// command line against openssl enc, the in-place processing against
// openssl enc, cp and sync, sets of files in place with all jobs against
// one and against a loop of those (sets.cpp), peak memory for a small and a large file with
// one and with all threads, and start-up with a small and a large help
// file. Compared figures run side by side in every
// round, in an order that turns from round to round; each ratio is the
// median of the ratios of the rounds, so that a noisy moment of a shared
// machine touches both sides of a ratio alike. The table goes to standard
// output, each run to standard error as it ends, and the throughput by
// thread count to the plot file.
//
//   quillok_bench --dir WORK --program EXE --help-file HLP [--mib 256]
//                 [--rounds 5] [--memory-mib 1024] [--startup-runs 15]
//                 [--plot FILE] [--target-mib 1024] [--only sets|targets|all]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench.h"
#include "engine/transform.h"
#include "sets.h"

namespace fs = std::filesystem;

namespace {

using bench::Clock;
using bench::die;
using bench::Group;
using bench::median_seconds;
using bench::ratio;
using bench::run;
using bench::run_rounds;
using bench::run_self;
using bench::Sample;

struct Options {
    std::string dir, program, help_file, plot;
    bool sets_only = false;    // --only sets: the rows of sets of files alone
    bool targets_only = false; // --only targets: the rows of the speed targets alone
    std::size_t mib = 256, memory_mib = 1024, target_mib = 1024;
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
        else if (k == "--plot")
            o.plot = v;
        else if (k == "--mib")
            o.mib = std::stoul(v);
        else if (k == "--memory-mib")
            o.memory_mib = std::stoul(v);
        else if (k == "--rounds")
            o.rounds = std::stoi(v);
        else if (k == "--startup-runs")
            o.startup_runs = std::stoi(v);
        else if (k == "--target-mib")
            o.target_mib = std::stoul(v);
        else if (k == "--only" && (v == "sets" || v == "targets" || v == "all")) {
            o.sets_only = v == "sets";
            o.targets_only = v == "targets";
        } else
            die("unknown option " + k);
    }
    if (o.dir.empty() || o.program.empty() || o.help_file.empty() || o.mib == 0 || o.rounds < 1 ||
        o.startup_runs < 1)
        die("usage: quillok_bench --dir WORK --program EXE --help-file HLP [--mib N] [--rounds N]"
            " [--memory-mib N] [--startup-runs N] [--plot FILE]");
    return o;
}

// A mode and a direction, as the work items name them.
struct Cipher {
    std::string mode, direction;
    bool encrypt() const { return direction == "encrypt"; }
    std::string name() const { return (mode == "cbc" ? "CBC " : "ECB ") + direction; }
};

// openssl enc with the benchmark's key, the legacy provider for DES.
std::vector<std::string> openssl(const Cipher& c, const std::string& in, const std::string& out) {
    std::vector<std::string> a = {"openssl",   "enc",           "-des-" + c.mode, "-nopad",
                                  "-provider", "legacy",        "-provider",      "default",
                                  "-K",        bench::key_hex()};
    if (c.mode == "cbc") a.insert(a.end(), {"-iv", "0000000000000000"});
    if (!c.encrypt()) a.push_back("-d");
    a.insert(a.end(), {"-in", in, "-out", out});
    return a;
}

// The in-place processing done by hand with the program's safety steps:
// openssl enc into a temporary file, its flush, cp over the file, the
// file's flush, the temporary file removed.
std::vector<std::string> openssl_in_place(const Cipher& c, const std::string& file) {
    std::string script;
    for (const std::string& a : openssl(c, "$1", "$2"))
        script += (a[0] == '$' ? "\"" + a + "\"" : a) + " ";
    script += "&& sync \"$2\" && cp \"$2\" \"$1\" && sync \"$1\" && rm \"$2\"";
    return {"sh", "-c", script, "sh", file, file + ".tmp"};
}

// The file that an in-place run starts from, put in place and on the disk
// before the clock starts, so that no run waits for another's write-out.
void put_in_place(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    const int fd = open(to.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) die("cannot flush " + to);
    close(fd);
}

std::string kib(long k) {
    return std::to_string(k) + " KiB";
}

std::string threads_name(unsigned t) {
    return t == 0 ? "all" : std::to_string(t);
}

unsigned Cores = 1;

// (h) The speed targets, each on the processors it names: one core
// (taskset -c 0), the engine with one thread against openssl enc on the
// same page-cached file of target_mib MiB, to /dev/null; all threads
// against one and against 8; the engine to a file and its flush against cp
// and sync of the same file; and on two cores (taskset -c 0,1) the whole
// in-place processing against openssl enc, fsync, cp and fsync.
struct Targets {
    std::vector<Cipher> one_core_ciphers;
    std::vector<Group> one_core;
    std::vector<unsigned> counts;
    Group threads, to_file;
    std::vector<Cipher> two_core_ciphers;
    std::vector<Group> two_cores;
    std::size_t mib = 0, two_core_mib = 0;
};

void measure_targets(const Options& o, const std::string& dir, Targets& t, int rounds) {
    t.mib = o.target_mib;
    t.two_core_mib = o.mib;
    const std::string plain = dir + "/target-plain.bin";
    std::fprintf(stderr, "bench: targets, %zu MiB files\n", t.mib);
    bench::make_file(plain, t.mib);
    auto encrypted = [&](const std::string& mode) { return dir + "/target-plain." + mode; };
    for (const std::string mode : {"cbc", "ecb"})
        run_self({"transform", plain, encrypted(mode), mode, "encrypt", "0"});
    auto input = [&](const Cipher& c) { return c.encrypt() ? plain : encrypted(c.mode); };

    t.one_core_ciphers = {
        {"ecb", "encrypt"}, {"ecb", "decrypt"}, {"cbc", "decrypt"}, {"cbc", "encrypt"}};
    for (const Cipher& c : t.one_core_ciphers) {
        const std::string in = input(c);
        Group g;
        g.add("one core: transform " + c.name(), [=] {
            return run(bench::pinned(
                "0", bench::self_args({"transform", in, "/dev/null", c.mode, c.direction, "1"})));
        });
        g.add("one core: openssl enc " + c.name(),
              [=] { return run(bench::pinned("0", openssl(c, in, "/dev/null"))); });
        t.one_core.push_back(g);
    }
    t.counts = {1, 8, Cores};
    for (unsigned n : t.counts)
        t.threads.add("transform ECB encrypt, " + std::to_string(n) + " threads", [=] {
            return run_self({"transform", plain, "/dev/null", "ecb", "encrypt", std::to_string(n)});
        });
    const std::string copy = dir + "/target-copy.bin";
    const std::string self = bench::self_args({})[0];
    t.to_file.add("transform ECB encrypt to a file + sync", [=] {
        return run({"sh", "-c",
                    "\"$1\" --work transform \"$2\" \"$3\" ecb encrypt 0 && sync \"$3\"", "sh",
                    self, plain, copy});
    });
    t.to_file.add("cp + sync", [=] {
        return run({"sh", "-c", "cp \"$1\" \"$2\" && sync \"$2\"", "sh", plain, copy});
    });
    // In place on two cores, on the smaller file of the other figures.
    const std::string small = dir + "/target-small.bin";
    bench::make_file(small, t.two_core_mib);
    const std::string small_ecb = dir + "/target-small.ecb", small_cbc = dir + "/target-small.cbc";
    run_self({"transform", small, small_ecb, "ecb", "encrypt", "0"});
    run_self({"transform", small, small_cbc, "cbc", "encrypt", "0"});
    t.two_core_ciphers = {{"ecb", "encrypt"}, {"ecb", "decrypt"}, {"cbc", "decrypt"}};
    const std::string ours = dir + "/target-ours.bin", theirs = dir + "/target-openssl.bin";
    for (const Cipher& c : t.two_core_ciphers) {
        const std::string from = c.encrypt() ? small : c.mode == "ecb" ? small_ecb : small_cbc;
        Group g;
        g.add("two cores: in-place " + c.name(), [=] {
            put_in_place(from, ours);
            return run(
                bench::pinned("0,1", bench::self_args({"in-place", ours, c.mode, c.direction})));
        });
        g.add("two cores: openssl enc + sync + cp + sync " + c.name(), [=] {
            put_in_place(from, theirs);
            return run(bench::pinned("0,1", openssl_in_place(c, theirs)));
        });
        t.two_cores.push_back(g);
    }
    std::vector<Group*> groups;
    for (Group& g : t.one_core)
        groups.push_back(&g);
    groups.push_back(&t.threads);
    groups.push_back(&t.to_file);
    for (Group& g : t.two_cores)
        groups.push_back(&g);
    run_rounds(groups, rounds);
    for (const std::string& f : {plain, encrypted("cbc"), encrypted("ecb"), copy, small, small_ecb,
                                 small_cbc, ours, theirs})
        fs::remove(f);
}

void print_targets(const Targets& t) {
    using bench::fmt;
    const auto mbs = [](std::size_t mib, double s) {
        return fmt("%.1f MB/s", static_cast<double>(mib * bench::kMiB) / s / 1e6);
    };
    for (std::size_t i = 0; i < t.one_core.size(); ++i) {
        const Cipher& c = t.one_core_ciphers[i];
        const auto& s = t.one_core[i].samples;
        const double r = ratio(s[1], s[0]);
        const bool chained = c.mode == "cbc" && c.encrypt();
        const double want = chained ? 1.3 : 25.0;
        bench::row("one core: transform " + c.name() + " against openssl enc, " +
                       std::to_string(t.mib) + " MiB to /dev/null",
                   "1", mbs(t.mib, median_seconds(s[0])),
                   "openssl enc " + mbs(t.mib, median_seconds(s[1])), r,
                   chained ? ">= 1.30" : ">= 25.0 (stretch 40)", bench::verdict(r >= want), 1);
    }
    const auto& th = t.threads.samples;
    for (std::size_t k = 1; k < t.counts.size(); ++k) {
        const unsigned n = t.counts[k];
        const double r = ratio(th[0], th[k]);
        const double want = 0.75 * std::min({n, Cores, 8u});
        bench::row("transform ECB encrypt to /dev/null, " + std::to_string(t.mib) + " MiB",
                   std::to_string(n), mbs(t.mib, median_seconds(th[k])),
                   "1 thread " + mbs(t.mib, median_seconds(th[0])), r,
                   ">= " + fmt("%.2f", want) + " (0.75 x min(threads, 8))",
                   bench::verdict(r >= want));
    }
    const double r8 = ratio(th[1], th[2]);
    bench::row("transform ECB encrypt to /dev/null, all threads against 8", std::to_string(Cores),
               mbs(t.mib, median_seconds(th[2])), "8 threads " + mbs(t.mib, median_seconds(th[1])),
               r8, ">= 1.00 (never slower)", bench::verdict(r8 >= 1.0));
    const auto& tf = t.to_file.samples;
    const double rf = ratio(tf[1], tf[0]);
    bench::row("transform ECB encrypt to a file + sync, " + std::to_string(t.mib) + " MiB", "all",
               fmt("%.2f s", median_seconds(tf[0])),
               "cp + sync " + fmt("%.2f s", median_seconds(tf[1])), rf, ">= 1.00 (no slower)",
               bench::verdict(rf >= 1.0));
    for (std::size_t i = 0; i < t.two_cores.size(); ++i) {
        const auto& s = t.two_cores[i].samples;
        const double r = ratio(s[0], s[1]);
        bench::row("two cores: in-place " + t.two_core_ciphers[i].name() + ", " +
                       std::to_string(t.two_core_mib) + " MiB",
                   "2", fmt("%.2f s", median_seconds(s[0])),
                   "openssl enc + sync + cp + sync " + fmt("%.2f s", median_seconds(s[1])), r,
                   "<= 0.06", bench::verdict(r <= 0.06), 2);
    }
}

} // namespace

namespace bench {

// A target without a verdict is context only.
void row(const std::string& figure, const std::string& threads, const std::string& measured,
         const std::string& against, double r, const std::string& target, const char* verdict,
         unsigned cores) {
    std::printf("| %s | %s | %u | %s | %s | %.3f | %s%s |\n", figure.c_str(), threads.c_str(),
                cores != 0 ? cores : Cores, measured.c_str(), against.c_str(), r, target.c_str(),
                verdict);
}

const char* verdict(bool met) {
    return met ? ": met" : ": MISSED";
}

std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

} // namespace bench

namespace {
using bench::fmt;
using bench::row;
using bench::verdict;
} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--work") == 0)
        return bench::work(std::vector<std::string>(argv + 2, argv + argc));
    Options o = parse(argc, argv);
    bench::set_self(fs::canonical("/proc/self/exe").string());
    fs::create_directories(o.dir);
    o.dir = fs::canonical(o.dir).string(); // the program starts in directories of its own
    Cores = transform::default_threads();

    if (o.targets_only) {
        Targets t;
        measure_targets(o, o.dir, t, o.rounds);
        std::printf("The speed targets alone; medians of %d rounds; the Cores column gives the "
                    "processors each figure ran on.\n\n"
                    "| Figure | Threads | Cores | Measured | Against | Ratio | Target |\n"
                    "|---|---|---|---|---|---|---|\n",
                    o.rounds);
        print_targets(t);
        return 0;
    }
    if (o.sets_only) {
        bench::SetBench sets(o.dir, o.program, Cores);
        sets.measure(o.rounds);
        std::printf("Sets of files alone, on %u cores; medians of %d rounds.\n\n"
                    "| Figure | Threads | Cores | Measured | Against | Ratio | Target |\n"
                    "|---|---|---|---|---|---|---|\n",
                    Cores, o.rounds);
        sets.print();
        return 0;
    }
    std::fprintf(stderr, "bench: %zu MiB files in %s, %u cores\n", o.mib, o.dir.c_str(), Cores);
    const std::string plain = o.dir + "/plain.bin";
    bench::make_file(plain, o.mib);
    // Decryption reads what the transform wrote, so that the final block
    // is sound.
    auto encrypted = [&](const std::string& mode) { return o.dir + "/plain." + mode; };
    for (const std::string mode : {"cbc", "ecb"})
        run_self({"transform", plain, encrypted(mode), mode, "encrypt", "0"});
    auto input = [&](const Cipher& c) { return c.encrypt() ? plain : encrypted(c.mode); };

    // (a) The transform alone, output to /dev/null, in wall-clock time:
    // the modes that spread over threads with 1, 2, 4, 8 and all threads,
    // against the library's DES over memory on one core; CBC encryption
    // with the default, against the same limit and openssl enc.
    std::vector<unsigned> counts = {1, 2, 4, 8};
    if (std::find(counts.begin(), counts.end(), Cores) == counts.end()) counts.push_back(Cores);
    std::sort(counts.begin(), counts.end());
    const std::vector<Cipher> spread = {{"ecb", "encrypt"}, {"ecb", "decrypt"}, {"cbc", "decrypt"}};
    const Cipher chained{"cbc", "encrypt"};
    auto transform_run = [](const std::string& in, const Cipher& c, unsigned t) {
        return [=] {
            return run_self({"transform", in, "/dev/null", c.mode, c.direction, std::to_string(t)});
        };
    };
    auto des_limit = [&](const Cipher& c) {
        const std::string size = std::to_string(fs::file_size(input(c)));
        return [=] { return run_self({"des", c.mode, c.direction, size}); };
    };
    std::vector<Group> sweeps;
    for (const Cipher& c : spread) {
        Group g;
        for (unsigned t : counts)
            g.add("transform " + c.name() + ", " + std::to_string(t) + " threads",
                  transform_run(input(c), c, t));
        g.add("DES limit " + c.name(), des_limit(c));
        sweeps.push_back(g);
    }
    Group chain;
    chain.add("transform CBC encrypt, default threads", transform_run(plain, chained, 0));
    chain.add("DES limit CBC encrypt", des_limit(chained));
    chain.add("openssl enc CBC encrypt", [=] { return run(openssl(chained, plain, "/dev/null")); });
    std::fprintf(stderr, "bench: transform, %d rounds\n", o.rounds);
    run_rounds({&sweeps[0], &sweeps[1], &sweeps[2], &chain}, o.rounds);

    // (f) The DES implementations side by side, one thread: in the engine
    // (the file to /dev/null) and over memory, for the modes that the
    // bitsliced DES ciphers. QUILLOK_DES narrows them to OpenSSL's and the
    // one it names (and gives the DES of every other figure).
    std::vector<transform::Des> impls;
    {
        transform::Des chosen = transform::Des::Fastest;
        const char* env = std::getenv("QUILLOK_DES");
        if (env != nullptr && *env != '\0' && !transform::des_named(env, chosen))
            die(std::string("QUILLOK_DES names no DES: ") + env);
        for (transform::Des d : {transform::Des::OpenSsl, transform::Des::U64, transform::Des::Sse2,
                                 transform::Des::Avx2, transform::Des::Avx512})
            if (transform::des_available(d) &&
                (d == transform::Des::OpenSsl || chosen == transform::Des::Fastest || d == chosen))
                impls.push_back(d);
    }
    std::vector<Group> by_des(spread.size());
    for (std::size_t i = 0; i < spread.size(); ++i) {
        const Cipher& c = spread[i];
        const std::string size = std::to_string(fs::file_size(input(c)));
        for (transform::Des d : impls) {
            const std::string name = transform::des_name(d);
            by_des[i].add("transform " + c.name() + ", 1 thread, " + name, [=] {
                return run_self(
                    {"transform", input(c), "/dev/null", c.mode, c.direction, "1", name});
            });
            by_des[i].add("DES over memory " + c.name() + ", " + name, [=] {
                return run_self({"des", c.mode, c.direction, size, name});
            });
        }
    }
    std::fprintf(stderr, "bench: DES implementations, %d rounds\n", o.rounds);
    run_rounds({&by_des[0], &by_des[1], &by_des[2]}, o.rounds);

    // (e) The command line, CBC, from the page-cached file to a file beside
    // it, against openssl enc doing the same; it also flushes its result
    // to the disk before it renames it over OUTPUT.
    std::vector<Group> commands(2);
    for (const bool enc : {true, false}) {
        const Cipher c{"cbc", enc ? "encrypt" : "decrypt"};
        const std::string in = input(c);
        Group& g = commands[enc ? 0 : 1];
        g.add(std::string("quillok ") + (enc ? "-e" : "-d") + " -h KEY", [=] {
            return run(
                {o.program, enc ? "-e" : "-d", "-h", bench::key_hex(), in, o.dir + "/cli.out"});
        });
        g.add("openssl enc " + c.name(),
              [=] { return run(openssl(c, in, o.dir + "/openssl.out")); });
    }
    std::fprintf(stderr, "bench: command line, %d rounds\n", o.rounds);
    run_rounds({&commands[0], &commands[1]}, o.rounds);

    // (b) The in-place processing of each mode and direction, with the
    // program's default threads, against openssl enc, cp and sync; the disk
    // takes part, so it gets two rounds more.
    const std::vector<Cipher> all = {spread[0], spread[1], spread[2], chained};
    std::vector<Group> in_place;
    const std::string ours = o.dir + "/inplace-ours.bin", theirs = o.dir + "/inplace-openssl.bin";
    for (const Cipher& c : all) {
        const std::string from = input(c);
        Group g;
        g.add("process_file " + c.name(), [=] {
            put_in_place(from, ours);
            return run_self({"in-place", ours, c.mode, c.direction});
        });
        g.add("openssl enc + sync + cp + sync " + c.name(), [=] {
            put_in_place(from, theirs);
            return run(openssl_in_place(c, theirs));
        });
        in_place.push_back(g);
    }
    std::fprintf(stderr, "bench: in-place, %d rounds\n", o.rounds + 2);
    run_rounds({&in_place[0], &in_place[1], &in_place[2], &in_place[3]}, o.rounds + 2);

    // (g) Sets of files in place: all jobs against one and against a shell
    // loop, and the peak memory of a set of 10,000 small files.
    bench::SetBench sets(o.dir, o.program, Cores);
    sets.measure(o.rounds);

    Targets targets;
    measure_targets(o, o.dir, targets, o.rounds);

    // (c) Peak memory of the transform (ECB encryption, which takes every
    // thread) with one and with all threads, and of the whole in-place
    // processing with the default, for a small and a large file. A file
    // of fewer chunks than the ring has buffers takes fewer threads and
    // buffers; from one that fills the ring on, memory stays as it is: the
    // large file is held against the file of (a) and (b).
    std::fprintf(stderr, "bench: memory, 1 MiB and %zu MiB\n", o.memory_mib);
    const std::string small = o.dir + "/small.bin", large = o.dir + "/large.bin";
    bench::make_file(small, 1);
    bench::make_file(large, o.memory_mib);
    const Cipher ecb = spread[0];
    struct Memory {
        std::string threads;
        long small = 0, large = 0, file = 0; // file: the o.mib file of (a) or (b)
    };
    std::vector<Memory> memory;
    const auto all_threads =
        static_cast<std::size_t>(std::find(counts.begin(), counts.end(), Cores) - counts.begin());
    for (std::size_t k : {std::size_t{0}, all_threads}) {
        memory.push_back({std::to_string(counts[k]),
                          transform_run(small, ecb, counts[k])().max_rss_kib,
                          transform_run(large, ecb, counts[k])().max_rss_kib,
                          bench::max_rss(sweeps[0].samples[k])});
    }
    memory.push_back({threads_name(0), run_self({"in-place", small, "ecb", "encrypt"}).max_rss_kib,
                      run_self({"in-place", large, "ecb", "encrypt"}).max_rss_kib,
                      bench::max_rss(in_place[0].samples[0])});
    const auto command = [&](const std::string& in) {
        return run({o.program, "-e", "-h", bench::key_hex(), in, o.dir + "/cli.out"}).max_rss_kib;
    };
    const long cli_small = command(small), cli_large = command(large);
    fs::remove(large);

    // (d) Start-up with the shipped help file and with 16,000 screens: with
    // an index of the shipped size (the screens must cost nothing) and with
    // all 16,000 in the index (which start-up reads twice).
    std::fprintf(stderr, "bench: start-up, %d rounds\n", o.startup_runs);
    const std::string few = o.dir + "/few-indexed.hlp", every = o.dir + "/all-indexed.hlp";
    bench::make_large_help(few, 8);
    bench::make_large_help(every, 3200);
    Group starts;
    const char* start_labels[] = {"start-up, shipped help", "start-up, 16,000 screens, 40 indexed",
                                  "start-up, 16,000 screens, all indexed"};
    int label = 0;
    for (const std::string& help : {o.help_file, few, every}) {
        const std::string dir =
            bench::program_dir(o.dir + "/run-" + fs::path(help).stem().string(), o.program, help);
        bench::startup_seconds(dir); // the first run creates the settings file
        starts.add(start_labels[label++], [=] {
            return Sample{bench::startup_seconds(dir), 0, 0};
        });
    }
    run_rounds({&starts}, o.startup_runs);

    // The table.
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M %Z", std::localtime(&now));
    std::printf("Measured %s on %u cores (the cores this process may run on); %zu MiB "
                "page-cached file; medians of %d rounds (in-place %d, start-up %d); wall-clock "
                "time where a row does not say processor time.\n\n",
                date, Cores, o.mib, o.rounds, o.rounds + 2, o.startup_runs);
    std::printf("| Figure | Threads | Cores | Measured | Against | Ratio | Target |\n"
                "|---|---|---|---|---|---|---|\n");
    const double bytes = static_cast<double>(o.mib * bench::kMiB);
    const auto mbs = [&](double s) { return fmt("%.1f MB/s", bytes / s / 1e6); };
    std::vector<std::vector<double>> plot(counts.size());
    for (std::size_t i = 0; i < spread.size(); ++i) {
        const auto& s = sweeps[i].samples;
        const std::string name = "transform " + spread[i].name();
        const std::string one = mbs(median_seconds(s[0]));
        row(name, "1", one, "DES limit, one core " + mbs(median_seconds(s.back())),
            ratio(s.back(), s[0]), "context");
        plot[0].push_back(bytes / median_seconds(s[0]) / 1e6);
        for (std::size_t k = 1; k < counts.size(); ++k) {
            const unsigned t = counts[k];
            const double speed_up = ratio(s[0], s[k]);
            const double target = 0.75 * std::min({t, Cores, 8u});
            row(name, std::to_string(t), mbs(median_seconds(s[k])), "1 thread " + one, speed_up,
                ">= " + fmt("%.2f", target) + " (0.75 x min(threads, cores, 8))",
                verdict(speed_up >= target));
            plot[k].push_back(bytes / median_seconds(s[k]) / 1e6);
        }
    }
    const transform::Des fastest = transform::des_in_use(transform::Des::Fastest);
    for (std::size_t i = 0; i < spread.size(); ++i) {
        // By implementation: the engine's run, then the DES over memory.
        const auto& s = by_des[i].samples;
        for (std::size_t k = 2; k < s.size(); k += 2) {
            const transform::Des d = impls[k / 2];
            const std::string name = transform::des_name(d);
            const double r = ratio(s[0], s[k]);
            const bool judged = d == fastest;
            row("transform " + spread[i].name() + ", " + name + " DES", "1",
                mbs(median_seconds(s[k])), "openssl DES in the engine " + mbs(median_seconds(s[0])),
                r, judged ? ">= 4.00 (stretch 8), the default DES" : "context",
                judged ? verdict(r >= 4.0) : "");
            row("DES over memory " + spread[i].name() + ", " + name, "1",
                mbs(median_seconds(s[k + 1])), "openssl " + mbs(median_seconds(s[1])),
                ratio(s[1], s[k + 1]), "context");
        }
    }
    const auto& cs = chain.samples;
    const double limit = ratio(cs[1], cs[0]);
    row("transform CBC encrypt (chained: one cipher thread)", threads_name(0),
        mbs(median_seconds(cs[0])), "DES limit, one core " + mbs(median_seconds(cs[1])), limit,
        ">= 0.97", verdict(limit >= 0.97));
    row("transform CBC encrypt (chained: one cipher thread)", threads_name(0),
        mbs(median_seconds(cs[0])), "openssl enc -des-cbc " + mbs(median_seconds(cs[2])),
        ratio(cs[2], cs[0]), "context");
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const auto& s = commands[i].samples;
        const std::string name =
            std::string("command line CBC ") + (i == 0 ? "encrypt" : "decrypt");
        const double cpu = ratio(s[1], s[0], Clock::Cpu);
        row(name + ", file to file, processor time", threads_name(0),
            mbs(median_seconds(s[0], Clock::Cpu)),
            "openssl enc " + mbs(median_seconds(s[1], Clock::Cpu)), cpu, ">= 0.95",
            verdict(cpu >= 0.95));
        row(name + ", wall clock with the flush", threads_name(0), mbs(median_seconds(s[0])),
            "openssl enc " + mbs(median_seconds(s[1])), ratio(s[1], s[0]), "context");
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& s = in_place[i].samples;
        const double r = ratio(s[0], s[1]);
        const bool chained_mode = i + 1 == all.size();
        const std::string target = chained_mode ? "<= 1.00"
                                   : Cores >= 8 ? "<= 0.25 (8 or more cores)"
                                                : "context (<= 0.25 on 8 or more cores)";
        row("in-place " + all[i].name() + ": transform, flushes, copy back", threads_name(0),
            fmt("%.2f s", median_seconds(s[0])),
            "openssl enc + sync + cp + sync " + fmt("%.2f s", median_seconds(s[1])), r, target,
            chained_mode ? verdict(r <= 1.00)
            : Cores >= 8 ? verdict(r <= 0.25)
                         : "");
    }
    sets.print();
    print_targets(targets);
    const std::string big = std::to_string(o.memory_mib) + " MiB file";
    const std::string file = std::to_string(o.mib) + " MiB file ";
    for (std::size_t i = 0; i < memory.size(); ++i) {
        const Memory& m = memory[i];
        const std::string what = i + 1 < memory.size()
                                     ? "peak memory, transform ECB encrypt, "
                                     : "peak memory, in-place ECB encrypt (whole program), ";
        row(what + big, m.threads, kib(m.large),
            file + kib(m.file) + " (1 MiB file " + kib(m.small) + ")",
            static_cast<double>(m.large) / static_cast<double>(m.file), "flat (< 1 MiB more)",
            verdict(m.large - m.file < 1024));
    }
    row("peak memory, command line CBC encrypt, " + big, threads_name(0), kib(cli_large),
        "1 MiB file " + kib(cli_small),
        static_cast<double>(cli_large) / static_cast<double>(cli_small), "flat (< 1 MiB more)",
        verdict(cli_large - cli_small < 1024));
    const Memory &one = memory[0], &most = memory[1];
    const long extra = static_cast<long>(Cores) - 1;
    const long per_thread = (most.large - one.large) / std::max(1L, extra);
    row("peak memory, transform ECB encrypt, " + big + ": more per thread", most.threads,
        kib(most.large) + ", " + kib(per_thread) + " a thread more", "1 thread " + kib(one.large),
        static_cast<double>(most.large) / static_cast<double>(one.large),
        "<= 2048 KiB a thread more", verdict(per_thread <= 2048));
    const auto& st = starts.samples;
    const std::string shipped = "shipped help file " + fmt("%.1f ms", 1000 * median_seconds(st[0]));
    const double few_ratio = ratio(st[1], st[0]);
    row("start-up to the main menu, 16,000 screens, 40 indexed", "-",
        fmt("%.1f ms", 1000 * median_seconds(st[1])), shipped, few_ratio,
        "flat: screens not read (<= 1.05)", verdict(few_ratio <= 1.05));
    row("start-up to the main menu, 16,000 screens, all indexed", "-",
        fmt("%.1f ms", 1000 * median_seconds(st[2])), shipped, ratio(st[2], st[0]),
        "context: index of 16,000 lines read twice");
    std::fflush(stdout);

    // The throughput by thread count, for the picture: one row a count,
    // CBC encryption (one cipher thread whatever the count) in every row.
    if (!o.plot.empty()) {
        std::FILE* f = std::fopen(o.plot.c_str(), "w");
        if (f == nullptr) die("cannot write " + o.plot);
        std::fprintf(f,
                     "# %s, %u cores, %zu MiB from the page cache to /dev/null, wall clock; "
                     "MB/s by threads: ECB encrypt, ECB decrypt, CBC decrypt, CBC encrypt\n",
                     date, Cores, o.mib);
        const double chained_mbs = bytes / median_seconds(cs[0]) / 1e6;
        for (std::size_t k = 0; k < counts.size(); ++k)
            std::fprintf(f, "%u %.1f %.1f %.1f %.1f\n", counts[k], plot[k][0], plot[k][1],
                         plot[k][2], chained_mbs);
        if (std::fclose(f) != 0) die("cannot write " + o.plot);
    }
    return 0;
}
