// run(): the files of a set across job threads. The jobs take the files in
// their order from one counter, under one mutex that also guards what the
// caller's thread is told: the jobs post each start and end to a queue, and
// the caller's thread, the only one that calls the Watcher and the only
// one that takes termination signals, wakes on each post and a few times a
// second to say how far the set has come.
#include "engine/file_set.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/path.h"
#include "core/signals.h"
#include "engine/pipeline.h"
#include "engine/secret_job.h"

namespace file_set {

namespace {

// How often the caller's thread says how far the set has come while no
// file starts or ends.
constexpr auto kMoveInterval = std::chrono::milliseconds(250);

unsigned budget(const Settings& s) {
    return s.threads != 0 ? s.threads : transform::default_threads();
}

// A text that a Status points at, held by the FileEnd from now on.
const char* hold(const char* text, std::shared_ptr<const std::string>& held) {
    if (text == nullptr) return nullptr;
    held = std::make_shared<const std::string>(text);
    return held->c_str();
}

// What a job keeps from file to file: the copy back's buffers and the
// transform's job, whose key is a copy of the set's on locked pages of the
// job's own (SecretJob).
class Workspace {
  public:
    Workspace(const Settings& s, unsigned threads, const std::atomic<bool>* stop)
        : note_(kNoteSize) {
        transform::Job& job = secret_.job();
        job.key = *s.key;
        job.mode = s.mode;
        job.operation = s.operation;
        job.threads = threads;
        job.des = s.des;
        job.stop = stop;
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    in_place::CopyBuffers buffers;
    transform::Job& job() { return secret_.job(); }
    bool locked() const { return secret_.locked(); }
    char* note() { return note_.data(); }

  private:
    transform::SecretJob secret_;
    std::vector<char> note_;
};

// One file as a job takes it: its index, and for one taken before under
// another name, that one's index.
struct Taken {
    std::size_t index = 0;
    bool same = false;
    std::size_t same_as = 0;
    // The file as the walk saw it, or (for an entry made without a walk)
    // as a look at its name when it was taken saw it.
    bool seen = false;
    in_place::Seen file;
};

// A file by its device and inode, as the files taken before are kept.
struct Identity {
    dev_t dev;
    ino_t ino;
    bool operator==(const Identity&) const = default;
};
struct IdentityHash {
    std::size_t operator()(const Identity& i) const {
        return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(i.ino) * 0x9E3779B97F4A7C15u ^
                                          static_cast<std::uint64_t>(i.dev));
    }
};

struct Event {
    bool started = false; // else ended
    FileEnd end;          // started: end.index only
};

class SetRun {
  public:
    SetRun(std::span<const Entry> files, const Settings& s, Watcher& w)
        : files_(files), s_(s), w_(w), jobs_(jobs_for(s, files.size())),
          current_(new std::atomic<std::uint64_t>[jobs_]), ended_(files.size(), false) {
        for (unsigned k = 0; k < jobs_; ++k)
            current_[k].store(0);
        for (const Entry& e : files)
            bytes_ += e.size;
    }
    ~SetRun() { join(); }
    SetRun(const SetRun&) = delete;
    SetRun& operator=(const SetRun&) = delete;

    Totals go();

  private:
    void start_jobs();
    void join();
    void job(unsigned k, bool own_thread);
    bool take(Taken& t);
    FileEnd one_file(unsigned k, const Taken& t, Workspace& ws);
    // The in-place run of a file of `size` bytes by job k, its progress
    // counted in current_[k] and its notice kept in `end`.
    pipeline::Plan plan_of(unsigned k, std::uint64_t size, FileEnd& end, Workspace& ws);
    // The run's ending as the file's end.
    void ending(const pipeline::Ending& ran, FileEnd& end, Workspace& ws);
    void failed_step(FileEnd& end, const in_place::Status& st, Workspace& ws);
    void ended(unsigned k, FileEnd end);
    Progress progress_locked();
    void deliver(std::unique_lock<std::mutex>& lock);
    void deliver_one(const Event& e, const Progress& p);

    std::span<const Entry> files_;
    const Settings& s_;
    Watcher& w_;
    const unsigned jobs_;
    std::uint64_t bytes_ = 0;
    // Set by a termination signal (core::defer_termination): the
    // transforms stop, no file starts.
    std::atomic<bool> stop_{false};
    // A job's key could not be locked in memory.
    std::atomic<bool> unlocked_{false};
    // The bytes of each job's running file counted so far (see Progress).
    std::unique_ptr<std::atomic<std::uint64_t>[]> current_;
    std::vector<std::thread> threads_;

    // Under mutex_: the next file, the halt, the files taken, the queue,
    // the jobs alive, the sizes of the files ended.
    std::mutex mutex_;
    std::condition_variable posted_;
    std::size_t next_ = 0;
    bool halted_ = false; // a failure without keep_going: no file starts
    std::unordered_map<Identity, std::size_t, IdentityHash> taken_; // to the index taken first
    std::deque<Event> events_;
    unsigned running_ = 0;
    std::uint64_t settled_ = 0;
    std::size_t ends_posted_ = 0;

    // The caller's thread's own.
    std::vector<bool> ended_;
    std::uint64_t shown_bytes_ = 0;
    Totals totals_;
};

void SetRun::start_jobs() {
    // A thread starts with the signal mask of the thread that makes it:
    // made while the termination signals are blocked here, a job never
    // takes one, and the caller's thread has its own mask back at once.
    const core::TerminationSignalsBlocked blocked;
    try {
        threads_.reserve(jobs_);
        for (unsigned k = 0; k < jobs_; ++k) {
            {
                std::lock_guard lock(mutex_);
                ++running_;
            }
            try {
                threads_.emplace_back([this, k] { job(k, true); });
            } catch (...) {
                std::lock_guard lock(mutex_);
                --running_;
                throw;
            }
        }
    } catch (const std::system_error&) {
        // No more threads to be had: the ones made take every file.
    } catch (const std::bad_alloc&) {
        // The same when a thread's own state cannot be allocated.
    }
}

void SetRun::join() {
    {
        std::lock_guard lock(mutex_);
        halted_ = true;
    }
    for (std::thread& t : threads_)
        t.join();
    threads_.clear();
}

bool SetRun::take(Taken& t) {
    std::lock_guard lock(mutex_);
    if (halted_ || stop_.load() || next_ >= files_.size()) return false;
    t = Taken{};
    t.index = next_++;
    // Two names of one file would apply the transform twice: the second
    // is skipped. Told by the file the walk saw, which the open holds the
    // name to, in the set's order, so that the first name in the set is
    // the one processed.
    const Entry& entry = files_[t.index];
    struct stat st {};
    if (entry.seen) {
        t.seen = true;
        t.file = {.dev = entry.dev, .ino = entry.ino};
    } else if (entry.tree == nullptr && lstat(entry.name.c_str(), &st) == 0 &&
               S_ISREG(st.st_mode)) {
        t.seen = true;
        t.file = {.dev = st.st_dev, .ino = st.st_ino};
    }
    if (t.seen) {
        const auto [at, first] = taken_.try_emplace(Identity{t.file.dev, t.file.ino}, t.index);
        t.same = !first;
        t.same_as = at->second;
    }
    Event e;
    e.started = true;
    e.end.index = t.index;
    events_.push_back(std::move(e));
    posted_.notify_one();
    return true;
}

void SetRun::failed_step(FileEnd& end, const in_place::Status& st, Workspace& ws) {
    end.step = st;
    in_place::kept_note(st, files_[end.index].path().c_str(), ws.note(), kNoteSize);
    end.note = ws.note();
    end.step.path = hold(st.path, end.held_path);
    end.step.kept = hold(st.kept, end.held_kept);
}

FileEnd SetRun::one_file(unsigned k, const Taken& t, Workspace& ws) {
    FileEnd end;
    end.index = t.index;
    end.verdict = Verdict::Failed;
    const std::uint64_t size = files_[t.index].size;
    in_place::File file;
    file.use_buffers(ws.buffers);
    // Through the directory the walk saw, and the file it saw there: the
    // check against the files before holds for the file opened.
    const Entry& e = files_[t.index];
    const in_place::Status opened = e.seen || e.tree != nullptr
                                        ? open_entry(file, e)
                                        : file.open(e.name.c_str(), t.seen ? &t.file : nullptr);
    if (const in_place::Status& st = opened; !st.ok()) {
        failed_step(end, st, ws);
        return end;
    }
    const pipeline::Plan plan = plan_of(k, size, end, ws);
    ending(pipeline::run(file, plan), end, ws);
    return end;
}

pipeline::Plan SetRun::plan_of(unsigned k, std::uint64_t size, FileEnd& end, Workspace& ws) {
    transform::Job& job = ws.job();
    std::atomic<std::uint64_t>& counted = current_[k];
    pipeline::Plan plan;
    plan.operation = s_.operation;
    plan.mode = s_.mode;
    plan.key = &job.key;
    plan.step = [&job, &counted, size](int in, int out) {
        job.in = in;
        job.out = out;
        job.progress = [&counted, size](std::uint64_t read) {
            counted.store(std::min(read, size) / 2, std::memory_order_relaxed);
        };
        const transform::Outcome o = transform::run(job);
        job.progress = {};
        return o;
    };
    plan.hooks.before_temp = [this] { return stop_.load(); };
    plan.hooks.temp_tried = [&end](const in_place::File& f, const in_place::Status&) {
        if (f.temp_notice() != nullptr) end.temp_notice = f.temp_notice();
    };
    plan.hooks.copy_progress = [&counted, size](std::uint64_t done, std::uint64_t total) {
        const double part =
            total == 0 ? 1.0
                       : static_cast<double>(std::min(done, total)) / static_cast<double>(total);
        counted.store(size / 2 + static_cast<std::uint64_t>(part * static_cast<double>(size / 2)),
                      std::memory_order_relaxed);
    };
    return plan;
}

void SetRun::ending(const pipeline::Ending& ran, FileEnd& end, Workspace& ws) {
    switch (ran.stage) {
    case pipeline::Stage::Done:
        end.verdict = Verdict::Done;
        return;
    case pipeline::Stage::Declined: // no key hook here
    case pipeline::Stage::Stopped:
        end.transform = {transform::Result::Stopped, 0};
        return;
    case pipeline::Stage::Check:
        end.transform = ran.transform;
        if (!ran.step.ok()) failed_step(end, ran.step, ws);
        return;
    case pipeline::Stage::Transform:
        end.transform = ran.transform;
        end.temp_path = ran.temp_path;
        failed_step(end, ran.step, ws);
        return;
    case pipeline::Stage::Ready:
        // A signal's cleanup may have taken the partial result from under
        // these steps (before its .whole name): the file is untouched and
        // nothing is left, so the file was stopped, not failed.
        if (stop_.load() && ran.step.kept == nullptr) {
            end.transform = {transform::Result::Stopped, 0};
            return;
        }
        break;
    case pipeline::Stage::Temp:
    case pipeline::Stage::CopyBack:
    case pipeline::Stage::Finish:
        break;
    }
    failed_step(end, ran.step, ws);
}

void SetRun::ended(unsigned k, FileEnd end) {
    std::lock_guard lock(mutex_);
    current_[k].store(0, std::memory_order_relaxed);
    if (end.verdict == Verdict::Failed && !s_.keep_going) halted_ = true;
    Event e;
    e.end = std::move(end);
    events_.push_back(std::move(e));
    posted_.notify_one();
}

void SetRun::job(unsigned k, bool own_thread) {
    // Termination signals belong to the caller's thread (blocked since
    // the thread was made; said here for the job itself).
    if (own_thread) core::block_termination_signals();
    {
        Workspace ws(s_, threads_for(s_, jobs_, k), &stop_);
        if (!ws.locked()) unlocked_.store(true);
        Taken t;
        while (take(t)) {
            if (t.same) {
                FileEnd end;
                end.index = t.index;
                end.verdict = Verdict::Skipped;
                end.same_as = t.same_as;
                ended(k, std::move(end));
                continue;
            }
            ended(k, one_file(k, t, ws));
        }
    }
    if (own_thread) {
        std::lock_guard lock(mutex_);
        --running_;
        posted_.notify_one();
    }
}

Progress SetRun::progress_locked() {
    std::uint64_t running = 0;
    for (unsigned k = 0; k < jobs_; ++k)
        running += current_[k].load(std::memory_order_relaxed);
    shown_bytes_ = std::max(shown_bytes_, std::min(settled_ + running, bytes_));
    return {.files_done = ends_posted_,
            .files = files_.size(),
            .bytes_done = shown_bytes_,
            .bytes = bytes_};
}

void SetRun::deliver_one(const Event& e, const Progress& p) {
    if (e.started) {
        w_.started(e.end.index);
    } else {
        switch (e.end.verdict) {
        case Verdict::Done:
            ++totals_.done;
            break;
        case Verdict::Failed:
            ++totals_.failed;
            break;
        case Verdict::Skipped:
            ++totals_.skipped;
            break;
        case Verdict::NotBegun:
            ++totals_.not_begun;
            break;
        }
        ended_[e.end.index] = true;
        w_.ended(e.end);
    }
    w_.moved(p);
}

// The events posted, each with the progress as it stood after it, told
// with the lock let go, so that the jobs go on meanwhile.
void SetRun::deliver(std::unique_lock<std::mutex>& lock) {
    std::vector<std::pair<Event, Progress>> batch;
    batch.reserve(events_.size());
    while (!events_.empty()) {
        Event e = std::move(events_.front());
        events_.pop_front();
        if (!e.started) {
            settled_ += files_[e.end.index].size;
            ++ends_posted_;
        }
        batch.emplace_back(std::move(e), progress_locked());
    }
    lock.unlock();
    for (const auto& [e, p] : batch)
        deliver_one(e, p);
    lock.lock();
}

Totals SetRun::go() {
    if (files_.empty()) return {};
    // A termination signal removes every job's partial temporary file at
    // once, as for one file.
    core::set_signal_cleanup(in_place::File::remove_partial);
    core::defer_termination(&stop_);
    struct EndDeferral {
        SetRun& r;
        ~EndDeferral() {
            r.join();
            // The process ends here when a signal came.
            core::end_deferred_termination();
            core::set_signal_cleanup(nullptr);
        }
    } end_deferral{*this};

    if (s_.key != nullptr) start_jobs();
    // Without any thread to be had, the caller's thread takes the files
    // itself, and the Watcher hears of them once they are all done.
    if (s_.key != nullptr && threads_.empty()) job(0, false);
    std::unique_lock lock(mutex_);
    for (;;) {
        const bool woke = posted_.wait_for(lock, kMoveInterval,
                                           [this] { return !events_.empty() || running_ == 0; });
        if (!events_.empty()) {
            deliver(lock);
            continue;
        }
        if (running_ == 0) break;
        if (!woke) {
            const Progress p = progress_locked();
            lock.unlock();
            w_.moved(p);
            lock.lock();
        }
    }
    lock.unlock();
    join();

    // What no job took, after a failure without keep_going. After a
    // signal the process ends as the deferral does, with nothing more told.
    for (std::size_t i = 0; core::deferred_signal() == 0 && i < files_.size(); ++i) {
        if (ended_[i]) continue;
        FileEnd end;
        end.index = i;
        end.verdict = Verdict::NotBegun;
        lock.lock();
        settled_ += files_[i].size;
        ++ends_posted_;
        const Progress p = progress_locked();
        lock.unlock();
        Event e;
        e.end = std::move(end);
        deliver_one(e, p);
    }
    totals_.key_unlocked = unlocked_.load();
    return totals_;
}

} // namespace

unsigned jobs_for(const Settings& s, std::size_t files) {
    std::size_t j = s.jobs != 0 ? s.jobs : transform::default_threads();
    j = std::min<std::size_t>({j, files, budget(s), kMaxJobs});
    return std::max(static_cast<unsigned>(j), 1u);
}

unsigned threads_for(const Settings& s, unsigned jobs, unsigned k) {
    const unsigned b = budget(s);
    jobs = std::max(jobs, 1u);
    const unsigned share = b / jobs + (k < b % jobs ? 1 : 0);
    return std::max(share, 1u);
}

Totals run(std::span<const Entry> files, const Settings& s, Watcher& watcher) {
    SetRun r(files, s, watcher);
    return r.go();
}

} // namespace file_set
