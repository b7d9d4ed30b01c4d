// The byte engine of the des(1) stream format and its key preparation. The
// only file of the program that speaks to OpenSSL; its DES interface is
// deprecated in 3.0 but is the one that gives des(1)'s key fold and block
// calls as they stand.
//
// A run moves the file in chunks through a ring of buffers, as pigz does:
// the calling thread reads each chunk into the next free buffer, worker
// threads encipher or decipher the chunks in place, each on its own, and
// the calling thread writes them out in their order and frees the buffers.
// In ECB every block stands alone and in CBC decryption every block needs
// only the ciphertext block before it, which the reader keeps for the next
// chunk; CBC encryption needs the ciphertext of the block before, so one
// worker takes the chunks in order and carries the chaining value, while
// reading and writing go on beside it.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "engine/transform.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/secrets.h"
#include "core/signals.h"
#include "engine/des/des.h"

namespace transform {

namespace {

// A chunk and one more block: a full last chunk grows by its final block.
constexpr std::size_t kSlotSize = kChunkSize + kBlockSize;
// Buffers in the ring for each worker: one being ciphered, the others read
// ahead or waiting for an earlier chunk to be written, so that a worker
// that finishes finds the next chunk ready. About 1 MiB per worker.
constexpr std::size_t kSlotsPerWorker = 4;
// And two more: the chunk being read and the one being written.
constexpr std::size_t kSlotsBeside = 2;
// Workers never outnumber this floor or the cores, whatever is asked: more
// would only wait, and each holds its share of the ring.
constexpr unsigned kWorkerFloor = 16;
// Bytes written between starts of the write-out to the disk.
constexpr std::size_t kWriteOutStretch = 8u << 20;

#if QUILLOK_BITSLICED_DES
// The bitsliced width that a choice names: U64 for those that name none.
des::Width width_of(Des d) {
    switch (d) {
    case Des::Avx512:
        return des::Width::Avx512;
    case Des::Avx2:
        return des::Width::Avx2;
    case Des::Sse2:
        return des::Width::Sse2;
    default:
        return des::Width::U64;
    }
}
#endif

// Bytes of /dev/urandom into p; how many it gave.
std::size_t urandom_bytes(unsigned char* p, std::size_t n) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    return got;
}

// One chunk on its way: read into `data`, ciphered there, written from it.
struct Slot {
    unsigned char* data = nullptr; // kSlotSize bytes
    std::size_t n = 0;             // bytes held: as read, with the final block once added
    std::size_t read = 0;          // input bytes it came from
    std::size_t used = 0;          // most bytes it ever held, for the clear at the end
    bool settled = false;          // known whether it is the last chunk
    bool last = false;             // it holds the final block (once settled)
    bool ciphered = false;         // under the run's mutex: a worker is done with it
    DES_cblock iv = {0};           // CBC decryption: the ciphertext block before it
    // Read by the workers themselves (Run::go_direct), under the run's
    // mutex: its read is over, and what became of it once a worker is done.
    bool known = false;
    enum class Fate { Pending, Ready, Written, Skipped, Bad, WriteFailed } fate = Fate::Pending;
    int error = 0; // the errno of its failed read or write
};

// The final block, in one place for both directions. Encryption: the last
// n mod 8 bytes, filler, and the count. The filler is never examined when
// decrypting, but it is plain text of the final block: from a predictable
// source (a generator seeded with the time) it would give an attacker a
// known block in every file whose length is a multiple of 8, and the same
// file twice in one second. It comes from the kernel's random source.
void seal_final_block(Slot& s) {
    const std::size_t r = s.n % kBlockSize;
    const std::size_t fill = kBlockSize - 1 - r;
    for (std::size_t got = 0; got < fill;) {
        const ssize_t n = getrandom(s.data + s.n + got, fill - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // Without the call (a kernel before 3.17) the device serves;
            // where even that cannot be read the rest is zero, which
            // decryption never looks at.
            const std::size_t more = urandom_bytes(s.data + s.n + got, fill - got);
            std::memset(s.data + s.n + got + more, 0, fill - got - more);
            break;
        }
    }
    s.n += fill;
    s.data[s.n++] = static_cast<unsigned char>(r);
    s.used = std::max(s.used, s.n);
}

// The count byte of a deciphered final block: 0 to 7 data bytes, else no
// sound final block.
bool sound_count(unsigned char last, std::size_t& count) {
    const auto c = static_cast<signed char>(last);
    if (c < 0 || c >= static_cast<signed char>(kBlockSize)) return false;
    count = static_cast<std::size_t>(c);
    return true;
}

// Decryption: the bytes of the deciphered last chunk that are data, or
// false when it has no sound final block: an empty input, a partial block
// (not written by this transform), or a count outside 0-7.
bool open_final_block(const Slot& s, std::size_t& data) {
    std::size_t count = 0;
    if (s.n == 0 || s.n % kBlockSize != 0 || !sound_count(s.data[s.n - 1], count)) return false;
    data = s.n - kBlockSize + count;
    return true;
}

// The workers a job may get: one for CBC encryption; never more than
// max(16, cores), nor than a file has chunks.
unsigned workers_for(const Job& job) {
    unsigned n = job.threads != 0 ? job.threads : default_threads();
    n = std::min(n, std::max(kWorkerFloor, default_threads()));
    if (job.mode == Mode::Cbc && job.operation == Operation::Encrypt) n = 1;
    struct stat st {};
    if (fstat(job.in, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t at = lseek(job.in, 0, SEEK_CUR);
        const auto left =
            static_cast<std::uint64_t>(st.st_size - std::clamp<off_t>(at, 0, st.st_size));
        const std::uint64_t chunks =
            std::max<std::uint64_t>((left + kChunkSize - 1) / kChunkSize, 1);
        n = static_cast<unsigned>(std::min<std::uint64_t>(n, chunks));
    }
    return n;
}

// What a run holds of the key: the schedule, the key bytes on their way to
// it and the chaining values (ciphertext that, with the schedule, gives
// plain text), in locked pages that no dump holds (core::SecretRegion).
struct KeyMaterial {
    DES_key_schedule schedule;
    DES_cblock key;
    DES_cblock chain;     // CBC encryption: the last ciphertext block, kept by its one worker
    DES_cblock carry;     // CBC decryption: the last ciphertext block read
    des::Schedule sliced; // the same key for the bitsliced DES, where it is used
};

// The key material of one run or one check, in locked pages where they can
// be had, else in the object itself; cleared either way when it goes.
class KeyPages {
  public:
    explicit KeyPages(const Key& key)
        : region_(sizeof(KeyMaterial)),
          m_(region_.data() != nullptr ? *new (region_.data()) KeyMaterial{} : own_) {
        std::memcpy(m_.key, key.data(), kBlockSize);
        // Unchecked: the short key carries its parity in bit 7, not bit 0,
        // and weak keys are the user's to choose.
        DES_set_key_unchecked(&m_.key, &m_.schedule);
        OPENSSL_cleanse(m_.key, sizeof m_.key);
    }
    ~KeyPages() { OPENSSL_cleanse(&m_, sizeof m_); }
    KeyPages(const KeyPages&) = delete;
    KeyPages& operator=(const KeyPages&) = delete;

    KeyMaterial& get() { return m_; }

  private:
    core::SecretRegion region_;
    KeyMaterial own_{};
    KeyMaterial& m_;
};

// One run: the job, the key schedule, the ring and its threads.
class Run {
  public:
    explicit Run(const Job& job)
        : job_(job), encrypt_(job.operation == Operation::Encrypt), wanted_(workers_for(job)),
          count_(kSlotsPerWorker * std::max(wanted_, 1u) + kSlotsBeside),
          slots_(new (std::nothrow) Slot[count_]),
          memory_(new (std::nothrow) unsigned char[count_ * kSlotSize]), key_(job.key),
          schedule_(key_.get().schedule), chain_(key_.get().chain), carry_(key_.get().carry),
          sliced_(key_.get().sliced) {
        if (!allocated()) return;
        for (std::size_t i = 0; i < count_; ++i)
            slots_[i].data = memory_.get() + i * kSlotSize;
        set_up_bitsliced();
    }
    ~Run() {
        stop_workers();
        // Plain text passed through every buffer, one way or the other.
        for (std::size_t i = 0; allocated() && i < count_; ++i) {
            OPENSSL_cleanse(slots_[i].data, slots_[i].used);
            OPENSSL_cleanse(slots_[i].iv, sizeof slots_[i].iv);
        }
        // The key material goes with key_.
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Whether the ring could be had: a run without it reads nothing.
    bool allocated() const { return slots_ != nullptr && memory_ != nullptr; }
    Outcome go();

  private:
    Slot& slot(std::uint64_t k) { return slots_[k % count_]; }
    void start_workers();
    void stop_workers();
    void work();
    void cipher(Slot& s);
    void set_up_bitsliced();
    bool cipher_bitsliced(Slot& s, std::size_t n);
    void read_next();
    bool read_chunk(Slot& s, bool& ended);
    bool write_out(const unsigned char* p, std::size_t n);
    bool ciphered(std::uint64_t k);
    void wait_or_cipher();
    // The workers' own reads and writes (see go_direct).
    bool direct_possible();
    Outcome go_direct();
    void work_direct();
    bool read_at(Slot& s, std::uint64_t k);
    bool write_at(Slot& s, std::uint64_t k, std::size_t n);
    bool earlier_all_full(std::uint64_t k) const;
    bool stop_asked() const {
        return job_.stop != nullptr && job_.stop->load(std::memory_order_relaxed);
    }
    void note_read(Slot& s, std::uint64_t k, bool ok, bool last);
    void start_write_out(std::size_t n);

    const Job& job_;
    const bool encrypt_;
    const unsigned wanted_;   // workers to start
    const std::size_t count_; // slots in the ring
    std::unique_ptr<Slot[]> slots_;
    std::unique_ptr<unsigned char[]> memory_; // the buffers, allocated once
    KeyPages key_;
    DES_key_schedule& schedule_; // read by every worker, written by none
    DES_cblock& chain_;          // see KeyMaterial
    DES_cblock& carry_;
    // The program's own DES for the job (never in a build without it):
    // the bitsliced width of ECB and CBC decryption, and its round keys in
    // key_ (for the scalar DES of CBC encryption too), read by every worker.
    bool bitsliced_ = false;
    [[maybe_unused]] des::Width width_ = des::Width::U64; // unread in a build without it
    des::Schedule& sliced_;

    // The calling thread's own: the chunks read and written, the input done.
    std::uint64_t written_ = 0;
    std::uint64_t done_ = 0;
    bool ended_ = false;       // the end of the input was read
    bool read_failed_ = false; // a read failed; nothing more is read
    std::size_t unsent_ = 0;   // bytes written since the write-out was last started
    int error_ = 0;

    // Shared with the workers, under mutex_: chunks handed to them
    // (published_, written only by the calling thread), chunks they took,
    // and the order to stop.
    std::mutex mutex_;
    std::condition_variable work_ready_; // a chunk published, or stop
    std::condition_variable chunk_done_; // a chunk ciphered
    std::uint64_t published_ = 0;
    std::uint64_t taken_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;

    // go_direct's, fixed before the workers start: where input and output
    // stood, and whether the workers write (a regular output) or the
    // calling thread writes in order (a pipe, a terminal, a device).
    bool direct_ = false; // the workers read (go_direct)
    off_t in_at_ = 0;
    off_t out_at_ = 0;
    bool workers_write_ = false;
    // And under mutex_: the first chunk known to be the last (its read
    // was short) and the first whose read or write failed (none: kNone);
    // the leading chunks read whole and not last; a worker that saw
    // Job::stop.
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    std::uint64_t end_ = kNone;
    std::uint64_t read_failed_at_ = kNone;
    std::uint64_t write_failed_at_ = kNone;
    std::uint64_t full_ = 0;
    bool halted_ = false;
};

void Run::start_workers() {
    // A thread starts with the signal mask of the thread that makes it.
    // Made while the termination signals are blocked here, a worker cannot
    // take one even before its first instruction; the calling thread has
    // its own mask back at once, and a signal that came meanwhile waits
    // for it.
    const core::TerminationSignalsBlocked blocked;
    try {
        workers_.reserve(wanted_);
        for (unsigned i = 0; i < wanted_; ++i)
            workers_.emplace_back([this] { direct_ ? work_direct() : work(); });
    } catch (const std::system_error&) {
        // No more threads to be had: the ones started do the work, and
        // with none the calling thread ciphers itself.
    } catch (const std::bad_alloc&) {
        // The same when a thread's own state cannot be allocated.
    }
}

void Run::stop_workers() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& t : workers_)
        t.join();
    workers_.clear();
}

void Run::work() {
    // Termination signals belong to the calling thread, which holds them
    // where it must and removes the temporary file when they end the run
    // (blocked since the thread was made; said here for the worker itself).
    core::block_termination_signals();
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stop_ || taken_ < published_; });
        if (stop_) return;
        Slot& s = slot(taken_++);
        lock.unlock();
        cipher(s);
        lock.lock();
        s.ciphered = true;
        chunk_done_.notify_one();
    }
}

// A chunk's whole blocks, in place (OpenSSL's DES reads each block before
// it writes it). A partial block can only end a bad last chunk, which is
// never written.
void Run::cipher(Slot& s) {
    const std::size_t n = s.n / kBlockSize * kBlockSize;
    if (cipher_bitsliced(s, n)) return;
    const int enc = encrypt_ ? DES_ENCRYPT : DES_DECRYPT;
    if (job_.mode == Mode::Ecb) {
        for (std::size_t off = 0; off < n; off += kBlockSize)
            DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(s.data + off),
                            reinterpret_cast<DES_cblock*>(s.data + off), &schedule_, enc);
        return;
    }
    if (n == 0) return;
    // DES_cbc_encrypt leaves the IV as it was, so the chaining value is
    // carried here: by the one worker of an encryption, from the chunk it
    // has just made; for a decryption, by the reader (read_next).
    DES_cblock* iv = encrypt_ ? &chain_ : &s.iv;
    DES_cbc_encrypt(s.data, s.data, static_cast<long>(n), &schedule_, iv, enc);
    if (encrypt_) std::memcpy(chain_, s.data + n - kBlockSize, kBlockSize);
}

// The bitsliced DES takes ECB both ways and CBC decryption, where every
// block of a chunk can be deciphered at once; CBC encryption chains each
// block to the one before and takes the scalar DES beside it, with the
// same schedule.
void Run::set_up_bitsliced() {
#if QUILLOK_BITSLICED_DES
    const Des d = des_in_use(job_.des);
    if (d == Des::OpenSsl) return;
    bitsliced_ = true;
    width_ = width_of(d);
    des::expand_key(job_.key.data(), sliced_);
#endif
}

bool Run::cipher_bitsliced([[maybe_unused]] Slot& s, [[maybe_unused]] std::size_t n) {
    if (!bitsliced_) return false;
#if QUILLOK_BITSLICED_DES
    if (job_.mode == Mode::Cbc && encrypt_) // chain_ is left holding the last ciphertext block
        des::cbc_encrypt(sliced_, s.data, n / kBlockSize, chain_);
    else if (job_.mode == Mode::Ecb)
        des::ecb(width_, sliced_, encrypt_ ? des::Direction::Encrypt : des::Direction::Decrypt,
                 s.data, n / kBlockSize);
    else // each block XORed with the ciphertext before it, the first with the IV read_next took
        des::cbc_decrypt(width_, sliced_, s.data, n / kBlockSize, s.iv);
#endif
    return true;
}

// Up to one chunk: as many reads as it takes, so that a pipe's short reads
// do not show; a chunk is short only at the end, which `ended` tells.
bool Run::read_chunk(Slot& s, bool& ended) {
    s.n = 0;
    ended = false;
    while (s.n < kChunkSize) {
        const ssize_t r = ::read(job_.in, s.data + s.n, kChunkSize - s.n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            error_ = errno;
            return false;
        }
        if (r == 0) {
            ended = true;
            break;
        }
        s.n += static_cast<std::size_t>(r);
        s.used = std::max(s.used, s.n);
    }
    s.read = s.n;
    return true;
}

// The next chunk into the next free buffer, then handed to the workers.
// Whether it holds the final block is known at once when encrypting (a
// short chunk, or the empty one after a full last chunk); when decrypting
// only the next read tells of a full chunk, so a chunk waits for it before
// it is written: a failed read-ahead leaves it unwritten.
void Run::read_next() {
    Slot& s = slot(published_);
    bool end = false;
    if (!read_chunk(s, end)) {
        read_failed_ = true;
        return;
    }
    ended_ = end;
    if (encrypt_) {
        s.settled = true;
        s.last = end;
        if (end) seal_final_block(s);
    } else {
        if (published_ > 0) {
            Slot& before = slot(published_ - 1);
            before.settled = true;
            before.last = end && s.n == 0;
            // The empty read after a full last chunk is no chunk of its own.
            if (before.last) return;
        }
        s.settled = end;
        s.last = end;
        // The IV of this chunk is the ciphertext block before it. Taken as
        // the chunks are read: a worker deciphers a chunk in place, so its
        // last ciphertext block is gone once it has been handed over.
        std::memcpy(s.iv, carry_, kBlockSize);
        if (s.n >= kBlockSize)
            std::memcpy(carry_, s.data + s.n / kBlockSize * kBlockSize - kBlockSize, kBlockSize);
    }
    {
        std::lock_guard lock(mutex_);
        s.ciphered = false;
        ++published_;
    }
    work_ready_.notify_one();
}

// All n bytes, however many writes that takes. The result must be on the
// disk before the caller gives up the original, and the kernel would hold
// it in memory until that flush, which would then wait for the whole file
// after the cipher is done; starting the write-out of each written stretch
// at once lets the disk work while the cipher does.
bool Run::write_out(const unsigned char* p, std::size_t n) {
    for (std::size_t done = 0; done < n;) {
        const ssize_t w = ::write(job_.out, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            error_ = w < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    start_write_out(n);
    return true;
}

bool Run::ciphered(std::uint64_t k) {
    std::lock_guard lock(mutex_);
    return slot(k).ciphered;
}

// Nothing to read or write until the oldest chunk is ciphered: wait for a
// worker, or, without any, cipher the next chunk here.
void Run::wait_or_cipher() {
    std::unique_lock lock(mutex_);
    if (workers_.empty()) {
        Slot& s = slot(taken_++);
        lock.unlock();
        cipher(s);
        lock.lock();
        s.ciphered = true;
        return;
    }
    chunk_done_.wait(lock, [this] { return slot(written_).ciphered; });
}

Outcome Run::go() {
    if (direct_possible()) {
        direct_ = true;
        start_workers();
        if (!workers_.empty()) return go_direct();
        // No thread to be had: the ring below, the calling thread ciphering.
        direct_ = false;
    }
    for (;;) {
        if (job_.stop != nullptr && job_.stop->load(std::memory_order_relaxed))
            return {Result::Stopped, 0};
        // The oldest chunk out first, to free its buffer.
        if (written_ < published_ && slot(written_).settled && ciphered(written_)) {
            const Slot& s = slot(written_);
            std::size_t n = s.n;
            if (!encrypt_ && s.last && !open_final_block(s, n)) return {Result::BadFinalBlock, 0};
            if (!write_out(s.data, n)) return {Result::WriteError, error_};
            ++written_;
            done_ += s.read;
            if (job_.progress) job_.progress(done_);
            if (s.last) return {};
            continue;
        }
        // Then read ahead into a free buffer.
        if (!ended_ && !read_failed_ && published_ < written_ + count_) {
            // A first chunk that did not end the input: there is more to
            // spread or to overlap, and the workers start. An input that
            // ended within its first chunk is ciphered here, with no thread
            // made for it; an input of exactly one whole chunk learns of its
            // end only from the next read, so it starts them (as many as a
            // file has chunks: one).
            if (published_ == 1 && workers_.empty()) start_workers();
            read_next();
            continue;
        }
        // After a failed read, the chunks read whole before it still go
        // out; the run ends at the first that cannot.
        if (read_failed_ && (written_ == published_ || !slot(written_).settled))
            return {Result::ReadError, error_};
        wait_or_cipher();
    }
}

// A regular input of more than one chunk, in a mode whose chunks stand
// alone (ECB, CBC decryption), is read by the workers themselves, each
// chunk where it lies (pread), so that no one thread copies the whole file
// in; to a regular output (opened without O_APPEND) each worker writes its
// own chunk where it goes (pwrite), and to anything else (a pipe, a
// terminal, a device) the calling thread writes them in order. The rules of
// the ring hold as they are: the input ends at the first chunk short of a
// whole one (in decryption, of a whole one and a byte: a full last chunk
// is known as it is read); no chunk is written before every chunk ahead of
// it was read whole, so nothing after the end, a failed read or a bad final
// block reaches the output; the progress, Job::stop and the write-out every
// kWriteOutStretch stay with the calling thread.
bool Run::direct_possible() {
    if (job_.mode == Mode::Cbc && encrypt_) return false; // one chain, one worker: the ring
    struct stat st {};
    if (fstat(job_.in, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const off_t at = lseek(job_.in, 0, SEEK_CUR);
    if (at < 0 || st.st_size - at <= static_cast<off_t>(kChunkSize)) return false;
    in_at_ = at;
    struct stat ost {};
    const int flags = fcntl(job_.out, F_GETFL);
    out_at_ = lseek(job_.out, 0, SEEK_CUR);
    workers_write_ = fstat(job_.out, &ost) == 0 && S_ISREG(ost.st_mode) && flags >= 0 &&
                     (flags & O_APPEND) == 0 && out_at_ >= 0;
    return true;
}

// Chunk k of the input into s: whole chunks as many reads as it takes, the
// CBC decryption's IV from the block before it. Whether it is the last
// is told to note_read.
bool Run::read_at(Slot& s, std::uint64_t k) {
    // Decryption reads a byte past the chunk: with none there, this is
    // the last chunk, whose final block is opened before it is written.
    const std::size_t want = encrypt_ ? kChunkSize : kChunkSize + 1;
    const off_t at = in_at_ + static_cast<off_t>(k * kChunkSize);
    std::size_t got = 0;
    while (got < want) {
        const ssize_t r = pread(job_.in, s.data + got, want - got, at + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            s.error = errno;
            return false;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    s.used = std::max(s.used, got);
    s.n = std::min(got, kChunkSize);
    s.read = s.n;
    s.last = got < want;
    if (job_.mode == Mode::Cbc && !encrypt_) {
        std::memset(s.iv, 0, sizeof s.iv);
        for (std::size_t g = 0; k > 0 && g < kBlockSize;) {
            const ssize_t r =
                pread(job_.in, s.iv + g, kBlockSize - g, at - 8 + static_cast<off_t>(g));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                s.error = errno;
                return false;
            }
            if (r == 0) break; // shrunk meanwhile: the chunk's own read ended it
            g += static_cast<std::size_t>(r);
        }
    }
    return true;
}

// All n bytes of chunk k where they go in the output.
bool Run::write_at(Slot& s, std::uint64_t k, std::size_t n) {
    const off_t at = out_at_ + static_cast<off_t>(k * kChunkSize);
    for (std::size_t done = 0; done < n;) {
        const ssize_t w = pwrite(job_.out, s.data + done, n - done, at + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            s.error = w < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// Under mutex_: whether every chunk before k was read whole, none of them
// the last.
bool Run::earlier_all_full(std::uint64_t k) const {
    return full_ >= k;
}

// Under mutex_: chunk k's read is over.
void Run::note_read(Slot& s, std::uint64_t k, bool ok, bool last) {
    s.known = true;
    if (!ok) read_failed_at_ = std::min(read_failed_at_, k);
    if (ok && last) end_ = std::min(end_, k);
    // The leading run of chunks read whole grows over those known.
    while (full_ < taken_ && full_ < end_ && full_ < read_failed_at_ && slot(full_).known)
        ++full_;
}

void Run::work_direct() {
    core::block_termination_signals();
    std::unique_lock lock(mutex_);
    for (;;) {
        // The next chunk, once its buffer is free (the chunk count_ before
        // it written) and while it can still be part of the output.
        // Job::stop is seen before a chunk is taken, never after: a chunk
        // taken is read, ciphered and written, so that the output of a
        // stopped run has no hole where a worker gave up its chunk.
        work_ready_.wait(lock, [this] {
            return stop_ || halted_ || stop_asked() ||
                   (taken_ < written_ + count_ && taken_ <= std::min(end_, read_failed_at_) &&
                    taken_ <= write_failed_at_);
        });
        if (stop_asked()) halted_ = true;
        if (stop_ || halted_) {
            chunk_done_.notify_all();
            return;
        }
        const std::uint64_t k = taken_++;
        Slot& s = slot(k);
        s.known = false;
        s.fate = Slot::Fate::Pending;
        s.error = 0;
        lock.unlock();
        const bool ok = read_at(s, k);
        if (ok && encrypt_ && s.last) seal_final_block(s);
        lock.lock();
        note_read(s, k, ok, s.last);
        work_ready_.notify_all(); // workers waiting for the chunks before theirs
        if (!ok) {
            s.fate = Slot::Fate::Skipped;
            chunk_done_.notify_all();
            continue;
        }
        lock.unlock();
        cipher(s);
        lock.lock();
        // Nothing is written before the chunks ahead of it are known to be
        // whole: after the end or a failure it goes nowhere.
        work_ready_.wait(lock, [&] {
            return stop_ || earlier_all_full(k) || k > std::min(end_, read_failed_at_) ||
                   k > write_failed_at_;
        });
        if (stop_) return;
        std::size_t n = s.n;
        if (!earlier_all_full(k) || k > write_failed_at_) {
            s.fate = Slot::Fate::Skipped;
        } else if (!encrypt_ && s.last && !open_final_block(s, n)) {
            s.fate = Slot::Fate::Bad;
        } else if (!workers_write_) {
            s.fate = Slot::Fate::Ready; // the calling thread writes it, in order
        } else {
            lock.unlock();
            const bool wrote = write_at(s, k, n);
            lock.lock();
            s.n = n;
            s.fate = wrote ? Slot::Fate::Written : Slot::Fate::WriteFailed;
            if (!wrote) {
                write_failed_at_ = std::min(write_failed_at_, k);
                work_ready_.notify_all();
            }
        }
        if (s.fate == Slot::Fate::Ready) s.n = n;
        chunk_done_.notify_all();
    }
}

void Run::start_write_out(std::size_t n) {
    unsent_ += n;
    if (unsent_ >= kWriteOutStretch) {
        unsent_ = 0;
        (void)sync_file_range(job_.out, 0, 0, SYNC_FILE_RANGE_WRITE); // nothing on a pipe
    }
}

// The calling thread of a run whose workers read: it takes the chunks in
// their order as the workers finish them, writes them when the workers do
// not, tells the progress and ends the run at the last, or at the first
// that failed.
Outcome Run::go_direct() {
    std::uint64_t out_bytes = 0;
    const auto finish = [&](Outcome o) {
        stop_workers();
        // The descriptors stand where reads and writes in order would have
        // left them.
        (void)lseek(job_.in, in_at_ + static_cast<off_t>(done_), SEEK_SET);
        if (workers_write_)
            (void)lseek(job_.out, out_at_ + static_cast<off_t>(out_bytes), SEEK_SET);
        return o;
    };
    std::unique_lock lock(mutex_);
    for (;;) {
        chunk_done_.wait(lock, [this] {
            return halted_ || stop_asked() ||
                   (written_ < taken_ && slot(written_).fate != Slot::Fate::Pending);
        });
        if (halted_ || stop_asked()) {
            // No chunk is taken from now on; those the workers hold go out
            // whole where the workers write, and the output ends in whole
            // chunks as the ring leaves it.
            halted_ = true;
            work_ready_.notify_all();
            if (workers_write_)
                chunk_done_.wait(lock, [this] {
                    for (std::uint64_t j = written_; j < taken_; ++j)
                        if (slot(j).fate == Slot::Fate::Pending) return false;
                    return true;
                });
            lock.unlock();
            return finish({Result::Stopped, 0});
        }
        Slot& s = slot(written_);
        const std::uint64_t k = written_;
        switch (s.fate) {
        case Slot::Fate::Bad:
            lock.unlock();
            return finish({Result::BadFinalBlock, 0});
        case Slot::Fate::WriteFailed:
            lock.unlock();
            return finish({Result::WriteError, s.error});
        case Slot::Fate::Skipped: {
            // Only a failed read (this chunk's) or a failed write (of a
            // chunk after it, which stopped the rest) skips a chunk here.
            const bool read_failed = k == read_failed_at_;
            const int e = read_failed ? s.error : slot(write_failed_at_).error;
            lock.unlock();
            return finish({read_failed ? Result::ReadError : Result::WriteError, e});
        }
        case Slot::Fate::Ready: {
            lock.unlock();
            if (!write_out(s.data, s.n)) return finish({Result::WriteError, error_});
            lock.lock();
            break;
        }
        case Slot::Fate::Written:
            start_write_out(s.n);
            break;
        case Slot::Fate::Pending:
            break;
        }
        out_bytes += s.n;
        done_ += s.read;
        const bool last = k == end_;
        ++written_;
        work_ready_.notify_all(); // its buffer is free
        if (job_.progress) {
            lock.unlock();
            job_.progress(done_);
            lock.lock();
        }
        if (last) {
            lock.unlock();
            return finish({});
        }
    }
}

} // namespace

Outcome run(const Job& job) {
    Run r(job);
    if (!r.allocated()) return {Result::NoMemory, ENOMEM};
    return r.go();
}

bool final_block_opens(const unsigned char* tail, std::size_t n, const Key& key, Mode mode) {
    if (n != kBlockSize && n != 2 * kBlockSize) return false;
    KeyPages pages(key);
    DES_cblock& block = pages.get().chain;
    DES_ecb_encrypt(
        reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(tail + n - kBlockSize)),
        &block, &pages.get().schedule, DES_DECRYPT);
    // In CBC the deciphered block is the XOR with the block before it (the
    // zero IV where there is none); only its last byte is looked at.
    unsigned char last = block[kBlockSize - 1];
    if (mode == Mode::Cbc && n == 2 * kBlockSize) last ^= tail[kBlockSize - 1];
    std::size_t count = 0;
    return sound_count(last, count);
}

Tail final_block_of(int fd, const Key& key, Mode mode, int& error) {
    error = 0;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Tail::Unknown;
    const off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0) return Tail::Unknown;
    const off_t len = st.st_size - pos;
    if (len <= 0 || len % static_cast<off_t>(kBlockSize) != 0) return Tail::Bad;
    const std::size_t n = mode == Mode::Cbc && len >= static_cast<off_t>(2 * kBlockSize)
                              ? 2 * kBlockSize
                              : kBlockSize;
    unsigned char tail[2 * kBlockSize];
    ssize_t r;
    do {
        r = pread(fd, tail, n, st.st_size - static_cast<off_t>(n));
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        error = errno;
        return Tail::ReadError;
    }
    if (static_cast<std::size_t>(r) != n) return Tail::Unknown;
    const bool opens = final_block_opens(tail, n, key, mode);
    cleanse(tail, sizeof tail);
    return opens ? Tail::Opens : Tail::Bad;
}

bool des_available(Des d) {
    switch (d) {
    case Des::Fastest:
    case Des::OpenSsl:
        return true;
#if QUILLOK_BITSLICED_DES
    case Des::U64:
    case Des::Sse2:
    case Des::Avx2:
    case Des::Avx512:
        return des::available(width_of(d));
#else
    default:
        return false;
#endif
    }
    return false;
}

Des des_in_use(Des d) {
    if (d == Des::Fastest) {
#if QUILLOK_BITSLICED_DES
        switch (des::widest()) {
        case des::Width::Avx512:
            return Des::Avx512;
        case des::Width::Avx2:
            return Des::Avx2;
        case des::Width::Sse2:
            return Des::Sse2;
        case des::Width::U64:
            return Des::U64;
        }
        return Des::U64;
#else
        return Des::OpenSsl;
#endif
    }
    return des_available(d) ? d : Des::OpenSsl;
}

namespace {
constexpr std::pair<Des, const char*> kDesNames[] = {
    {Des::Fastest, "fastest"}, {Des::OpenSsl, "openssl"}, {Des::U64, "u64"},
    {Des::Sse2, "sse2"},       {Des::Avx2, "avx2"},       {Des::Avx512, "avx512"},
};
} // namespace

const char* des_name(Des d) {
    for (const auto& [des, name] : kDesNames)
        if (des == d) return name;
    return "?";
}

bool des_named(const char* name, Des& d) {
    for (const auto& [des, n] : kDesNames)
        if (name != nullptr && std::strcmp(name, n) == 0) {
            d = des;
            return true;
        }
    return false;
}

unsigned default_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

Key short_key(const char* phrase) {
    Key key;
    short_key(phrase, key);
    return key;
}

void short_key(const char* phrase, Key& key) {
    // The parity rule counts all eight bits, so a zero byte (every position
    // from the terminator on) is 0x80.
    bool ended = false;
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        const auto b =
            ended ? static_cast<unsigned char>(0) : static_cast<unsigned char>(phrase[i]);
        ended = b == 0;
        key[i] = std::popcount(b) % 2 != 0 ? static_cast<unsigned char>(b & 0x7F)
                                           : static_cast<unsigned char>(b | 0x80);
    }
}

Key extended_key(const char* phrase) {
    Key key;
    extended_key(phrase, key);
    return key;
}

void extended_key(const char* phrase, Key& key) {
    DES_cblock k;
    DES_string_to_key(phrase, &k);
    std::memcpy(key.data(), k, kBlockSize);
    OPENSSL_cleanse(k, sizeof k);
}

void cleanse(void* p, std::size_t n) {
    OPENSSL_cleanse(p, n);
}

const char* library_version() {
    return OpenSSL_version(OPENSSL_VERSION);
}

} // namespace transform
