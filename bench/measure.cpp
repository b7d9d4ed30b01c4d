// Running and timing one process: fork, exec, wait4 for its resource usage.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench.h"

namespace bench {

namespace {
// Empty until set_self runs; self_args copies it in as the program to execute, so set_self must
// come before run_self.
std::string self_path;
}

void set_self(const std::string& path) {
    self_path = path;
}

void die(const std::string& what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
}

// Needs at least one element in argv, since args[0] names the program. A child that fails ends the
// benchmark through die, so a returned Sample always belongs to a run that exited with 0.
Sample run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            // Only input and output are silenced; stderr stays open for the child's error
            // messages.
            dup2(null, 0);
            dup2(null, 1);
        }
        execvp(args[0], args.data());
        std::fprintf(stderr, "bench: cannot run %s: %s\n", args[0], std::strerror(errno));
        // _exit leaves the parent's inherited exit handlers and stdio buffers alone. The parent
        // sees a nonzero exit and dies, printing the raw wait status: 127 shows as 32512 (127 *
        // 256).
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // Reaps this child and takes its own usage, so earlier runs don't add to the figures.
    if (wait4(pid, &status, 0, &usage) != pid) die("wait4 failed");
    const auto end = std::chrono::steady_clock::now();

    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string cmd;
        for (const std::string& a : argv)
            cmd += " " + a;
        die("failed (status " + std::to_string(status) + "):" + cmd);
    }
    Sample s;
    s.seconds = std::chrono::duration<double>(end - start).count();
    s.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    s.max_rss_kib = usage.ru_maxrss;
    return s;
}

Sample run_self(const std::vector<std::string>& args) {
    return run(self_args(args));
}

std::vector<std::string> self_args(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {self_path, "--work"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::vector<std::string> pinned(const std::string& cpus, const std::vector<std::string>& argv) {
    std::vector<std::string> out = {"taskset", "-c", cpus};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

// Takes a copy because sorting reorders it. {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void run_rounds(const std::vector<Group*>& groups, int rounds) {
    for (Group* g : groups)
        g->samples.assign(g->runs.size(), {});
    for (int r = 0; r < rounds; ++r)
        for (Group* g : groups) {
            const std::size_t n = g->runs.size();
            for (std::size_t i = 0; i < n; ++i) {
                // Each round starts one run later, so no run keeps the same place: with three
                // runs, round index 1 goes 1, 2, 0. Storing under k keeps samples[k][r] the sample
                // of round r.
                const std::size_t k = (i + static_cast<std::size_t>(r)) % n;
                const Sample s = g->runs[k]();
                std::fprintf(stderr, "  round %d  %-52s %8.3f s wall %8.3f s cpu %7ld KiB\n", r + 1,
                             g->labels[k].c_str(), s.seconds, s.cpu_seconds, s.max_rss_kib);
                g->samples[k].push_back(s);
            }
        }
}

namespace {
double seconds(const Sample& s, Clock c) {
    return c == Clock::Cpu ? s.cpu_seconds : s.seconds;
}
} // namespace

// Pairs samples by index, hence by round, and takes the median of the quotients: {2, 9} against
// {1, 3} gives 2 and 3, so 2.5. Unpaired samples at the end are ignored.
double ratio(const std::vector<Sample>& a, const std::vector<Sample>& b, Clock c) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        r.push_back(seconds(a[i], c) / seconds(b[i], c));
    return median(r);
}

double median_seconds(const std::vector<Sample>& s, Clock c) {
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

} // namespace bench
