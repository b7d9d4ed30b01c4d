// The benchmarks of `make bench`: every figure is one fresh process (this
// program run again with a work item, or an outside command such as
// openssl), timed from its start to its end, with its peak resident memory
// from wait4. Figures that are compared run side by side in every round;
// the table gives the median over the rounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

inline constexpr std::size_t kMiB = 1024 * 1024;

// One run of one process.
struct Sample {
    double seconds = 0;     // wall clock, start to end
    double cpu_seconds = 0; // user and system time of the process
    long max_rss_kib = 0;
};

// Runs argv (argv[0] looked up in PATH) with stdin and stdout on /dev/null
// and waits for it; a failed start or a non-zero exit ends the benchmark
// with a message, since a figure of a failed run would mean nothing.
Sample run(const std::vector<std::string>& argv);
// This benchmark program itself, for a work item (work.cpp).
Sample run_self(const std::vector<std::string>& args);
// The same command lines, on the given processors alone (taskset -c).
std::vector<std::string> pinned(const std::string& cpus, const std::vector<std::string>& argv);
std::vector<std::string> self_args(const std::vector<std::string>& args);
// Set once at start: the path of this program.
void set_self(const std::string& path);

double median(std::vector<double> v);

// Figures compared with each other: each runs once per round, in an order
// that turns from round to round.
struct Group {
    std::vector<std::string> labels;
    std::vector<std::function<Sample()>> runs;
    std::vector<std::vector<Sample>> samples; // by run, then by round

    void add(const std::string& label, std::function<Sample()> r) {
        labels.push_back(label);
        runs.push_back(std::move(r));
    }
};

// Every run of every group once a round, the groups one after the other in
// each round, so that a busy spell of the shared machine falls on all of
// them alike; each run logged on standard error as it ends.
void run_rounds(const std::vector<Group*>& groups, int rounds);

// Which time a figure is judged by: the wall clock, or processor time
// (user and system), which a busy machine stretches least, for the work of
// one thread.
enum class Clock { Wall, Cpu };

// The median over the rounds of a / b, a and b taken in the same round.
double ratio(const std::vector<Sample>& a, const std::vector<Sample>& b, Clock c = Clock::Wall);
double median_seconds(const std::vector<Sample>& s, Clock c = Clock::Wall);
// The largest peak resident set among the samples.
long max_rss(const std::vector<Sample>& s);

// Ends the benchmark with a message: a broken set-up or a failed run.
[[noreturn]] void die(const std::string& what);

// Work items, run in a child process of their own (main dispatches
// "--work <item> ..." to these). Each returns the exit status.
//   transform <in> <out> <cbc|ecb> <encrypt|decrypt> <threads> [des]: the
//     byte engine with that many threads (0: the default) and that DES
//     (openssl, u64, sse2, avx2, avx512; else QUILLOK_DES's, else the fastest)
//   des <cbc|ecb> <encrypt|decrypt> <bytes> [des]: OpenSSL's DES (or the
//     named one) over memory on one thread
//   in-place <file> <cbc|ecb> <encrypt|decrypt>: process_file on the file
int work(const std::vector<std::string>& args);

// The key that the work items use, as openssl enc -K wants it (16 hex
// digits): the short key of the benchmark's pass phrase.
std::string key_hex();

// A file of mib MiB of varied bytes (DES does not care which).
void make_file(const std::string& path, std::size_t mib);
// A help file of 16,000 screens, each a title and twelve lines of text. Its
// index covers five chapters of `paragraphs` paragraphs, paragraph p of
// chapter c naming screen (c - 1) x 3200 + p + 1: with 3,200 it names every
// screen.
void make_large_help(const std::string& path, int paragraphs);
// A directory holding a copy of the program and the help file as
// quillok.hlp, as the program expects them side by side.
std::string program_dir(const std::string& dir, const std::string& program,
                        const std::string& help);

// Seconds from the start of the program in a pseudo-terminal until the
// main menu's "Encrypt" stands on screen row 2; the program directory
// holds the program and its help file.
double startup_seconds(const std::string& program_dir);

} // namespace bench
