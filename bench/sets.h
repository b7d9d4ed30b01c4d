// The benchmark of sets of files: 64 files of 8 MiB encrypted in place
// (CBC, one cipher thread a file) by quillok -i with all jobs, with one
// job, and by a shell loop of openssl enc, sync, cp and sync over the same
// files; and the peak memory of -r over 10,000 small files. Measured with
// the other figures' rounds, printed as rows of the same table.
#pragma once

#include <string>

#include "bench.h"

namespace bench {

// One row of the table: the figure, the threads or jobs, the measure and
// what it is held against, their ratio and the target (main.cpp); the
// cores it ran on, 0 for all those of the benchmark.
void row(const std::string& figure, const std::string& threads, const std::string& measured,
         const std::string& against, double r, const std::string& target, const char* verdict = "",
         unsigned cores = 0);
const char* verdict(bool met);
std::string fmt(const char* f, double v);

class SetBench {
  public:
    // The files live in `dir`; `program` is the executable; `cores` those
    // the benchmark may run on.
    SetBench(const std::string& dir, const std::string& program, unsigned cores);
    // Makes the files and times each way once a round, each run followed
    // (untimed) by the run that turns the files back.
    void measure(int rounds);
    void print() const;

  private:
    std::string dir_, program_, ours_, theirs_, small_;
    unsigned cores_;
    Group in_place_;
    long small_rss_kib_ = 0;
};

} // namespace bench
