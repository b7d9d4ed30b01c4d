// transform_stream: the byte engine between the records and the screen.
#include "crypt/transform_stream.h"

#include <sys/stat.h>

#include <cstdint>

#include "core/fatal.h"
#include "core/secrets.h"
#include "crypt/fatal_of.h"
#include "crypt/records.h"
#include "kit/palette.h"
#include "kit/popup.h"
#include "settings/config.h"

namespace {

// The job of transform_stream, on pages of its own that start-up locks: it
// holds the key for the whole transform.
alignas(core::kSecretAlign) transform::Job RunJob;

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
    switch (o.result) {
    case transform::Result::ReadError:
        set_fatal_reason(SelectedPath, o.error, nullptr);
        fatal_error(fatal_of(o.result));
    case transform::Result::WriteError:
        set_fatal_reason(TempPath, o.error, nullptr);
        fatal_error(fatal_of(o.result));
    case transform::Result::NoMemory:
        // Nothing was read or written: the output could not be made, and
        // the partial temporary file goes with the fatal error's cleanup.
        set_fatal_reason(SelectedPath, o.error, nullptr,
                         "quillok: the buffers of the cipher could not be allocated");
        fatal_error(fatal_of(o.result));
    case transform::Result::Stopped: // never: a single file's run has no stop flag
        set_fatal_reason(SelectedPath, 0, "interrupted");
        fatal_error(fatal_of(o.result));
    case transform::Result::BadFinalBlock:
    case transform::Result::Done:
        break;
    }
    set_fatal_reason(SelectedPath, 0, transform::kBadFinalBlockText);
    fatal_error(fatal_of(transform::Result::BadFinalBlock));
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

transform::Key derive_key() {
    transform::Key key;
    derive_key(key);
    return key;
}

bool crypt_keep_secrets() {
    const bool phrase = core::keep_secret(PassPhrase, sizeof PassPhrase);
    const bool verify = core::keep_secret(VerifyPhrase, sizeof VerifyPhrase);
    return core::keep_secret(&RunJob, sizeof RunJob) && phrase && verify;
}

int transform_stream() {
    // The one job of the program, reused: the key is made in it where it
    // stands, in its locked pages, and cleared there on every way out
    // (a fatal error included).
    transform::Job& job = RunJob;
    job = transform::Job{
        .in = fileno(InputStream),
        .out = fileno(OutputStream),
        .key = {},
        .mode = ConfigRecord.EncType != 0 ? transform::Mode::Ecb : transform::Mode::Cbc,
        .operation = Direction == 1 ? transform::Operation::Encrypt : transform::Operation::Decrypt,
        .progress = ProgressBar(fileno(InputStream)),
    };
    derive_key(job.key);
    // From here on only the job holds the key, and the engine's schedule
    // once it runs.
    transform::cleanse(PassPhrase, sizeof PassPhrase);
    const transform::Outcome outcome = transform::run(job);
    transform::cleanse(job.key.data(), job.key.size());
    if (outcome.result != transform::Result::Done) fail(outcome);
    return 0;
}
