// transform_stream: the byte engine between the records and the screen.
#include "crypt/transform_stream.h"

#include <sys/stat.h>

#include <cstdint>

#include "core/fatal.h"
#include "core/secrets.h"
#include "crypt/fatal_of.h"
#include "crypt/records.h"
#include "engine/outcome.h"
#include "engine/secret_job.h"
#include "kit/palette.h"
#include "kit/popup.h"
#include "settings/config.h"

namespace {

// The job of transform_stream, on locked pages of its own: it holds the key
// for the whole transform.
transform::SecretJob& run_job() {
    static transform::SecretJob job;
    return job;
}
// The key of a set of files, for all of its jobs: on a page of its own
// that start-up locks too.
alignas(core::kSecretAlign) transform::Key SetKey;

constexpr unsigned kHalf = 500; // the transform's share of the bar, in permille

// The first half of the progress bar: bytes read against the input's size.
// The copy back moves the second half.
class ProgressBar {
  public:
    explicit ProgressBar(int in) {
        struct stat st {};
        if (fstat(in, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
            size_ = static_cast<std::uint64_t>(st.st_size);
    }
    void operator()(std::uint64_t done) {
        unsigned permille = kHalf;
        if (size_ != 0 && done < size_)
            permille =
                static_cast<unsigned>(static_cast<double>(kHalf) * static_cast<double>(done) /
                                      static_cast<double>(size_));
        // The kit limits redraws itself; a call per visible step is enough.
        if (permille == shown_) return;
        shown_ = permille;
        kit::message_progress(permille);
    }

  private:
    std::uint64_t size_ = 0; // 0: unknown or empty, shown as half done
    unsigned shown_ = ~0u;
};

// The fatal error of a failed transform, with the line for standard error
// that says which file and why.
[[noreturn]] void fail(const transform::Outcome& o) {
    // The progress message goes first, so that the error stands alone.
    kit::message_nowait(nullptr, -1, -1, -1, -1, kit::palette::kTextWindow, kit::Border::Plain);
    // A NoMemory's partial temporary file goes with the fatal error's cleanup.
    const outcome::Told t = outcome::of(o, SelectedPath, TempPath);
    set_fatal_reason(t.path, t.error, t.error != 0 ? nullptr : t.reason, t.more);
    fatal_error(fatal_of(o.result));
}

} // namespace

void derive_key(transform::Key& key) {
    if (ConfigRecord.KeyLength != 0) {
        // The phrase is a string of at most 1024 characters; the last byte
        // is its terminator even if the buffer was filled to the brim.
        PassPhrase[kPassPhraseSize - 1] = '\0';
        transform::extended_key(PassPhrase, key);
    } else {
        transform::short_key(PassPhrase, key);
    }
}

transform::Mode chosen_mode() {
    return ConfigRecord.EncType != 0 ? transform::Mode::Ecb : transform::Mode::Cbc;
}

transform::Operation chosen_operation() {
    return Direction == 1 ? transform::Operation::Encrypt : transform::Operation::Decrypt;
}

const transform::Key& derive_set_key() {
    derive_key(SetKey);
    core::wipe(PassPhrase, sizeof PassPhrase);
    return SetKey;
}

void derive_check_key() {
    derive_key(SetKey);
}

const transform::Key& check_key() {
    return SetKey;
}

void clear_set_key() {
    core::wipe(SetKey.data(), SetKey.size());
}

bool crypt_keep_secrets() {
    const bool phrase = core::keep_secret(PassPhrase, sizeof PassPhrase);
    const bool verify = core::keep_secret(VerifyPhrase, sizeof VerifyPhrase);
    const bool set_key = core::keep_secret(&SetKey, sizeof SetKey);
    return run_job().locked() && phrase && verify && set_key;
}

int transform_stream() {
    // The one job of the program, reused: the key is made in it where it
    // stands, in its locked pages, and cleared there on every way out
    // (a fatal error included).
    transform::Job& job = run_job().job();
    job = transform::Job{
        .in = fileno(InputStream),
        .out = fileno(OutputStream),
        .key = {},
        .mode = chosen_mode(),
        .operation = chosen_operation(),
        .progress = ProgressBar(fileno(InputStream)),
    };
    derive_key(job.key);
    // From here on only the job holds the key, and the engine's schedule
    // once it runs.
    core::wipe(PassPhrase, sizeof PassPhrase);
    const transform::Outcome outcome = transform::run(job);
    core::wipe(job.key.data(), job.key.size());
    if (outcome.result != transform::Result::Done) fail(outcome);
    return 0;
}
