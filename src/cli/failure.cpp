// The messages of the command line, all on standard error, and the
// engine's outcomes as failures.
#include "cli/failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/quote.h"
#include "engine/outcome.h"

namespace cli {

// Gives a Failure its own copy of its texts, for when they point into buffers that end with the
// caller. The three are joined in one string, each closed by a NUL, and the fields are pointed
// back into it. A path "a", no reason and a more "b" give a, NUL, NUL, b, NUL, with the parts at
// 0, 2 and 3.
Failure kept(Failure f) {
    const char* const parts[] = {f.path, f.reason, f.more};
    std::string all;
    for (const char* part : parts) {
        if (part != nullptr) all += part;
        // Added for a null part too, so the walk below finds three parts whichever are set.
        all += '\0';
    }
    // Pointers are taken only after this move: a short string keeps its characters inside the
    // object, so addresses in all would not hold for the new one.
    auto texts = std::make_shared<const std::string>(std::move(all));
    const char* at = texts->c_str();
    const char** fields[] = {&f.path, &f.reason, &f.more};
    for (std::size_t i = 0; i < 3; ++i) {
        // A null field stays null and does not become an empty text, since report tests for null.
        if (*fields[i] != nullptr) *fields[i] = at;
        at += std::strlen(at) + 1;
    }
    f.texts = std::move(texts);
    return f;
}

// Returns the failure's status, so a caller can print and leave in one statement. A nonzero error
// takes precedence over reason.
int report(const Failure& f) {
    const char* why = f.error != 0 ? std::strerror(f.error) : (f.reason ? f.reason : "failed");
    if (f.path != nullptr)
        std::fprintf(stderr, "quillok: %s: %s\n", core::quoted(f.path).c_str(), why);
    else
        std::fprintf(stderr, "quillok: %s\n", why);
    if (f.more != nullptr) std::fprintf(stderr, "%s\n", f.more);
    std::fflush(stderr);
    return f.status;
}

void say(const char* text) {
    std::fprintf(stderr, "quillok: %s\n", text);
    std::fflush(stderr);
}

int usage_error(const char* text) {
    std::fprintf(stderr, "quillok: %s\nTry 'quillok --help' for more information.\n", text);
    std::fflush(stderr);
    return kExitUsage;
}

int exit_of(transform::Result r) {
    switch (r) {
    case transform::Result::Done:
        return kExitDone;
    case transform::Result::ReadError:
        return kExitInput;
    case transform::Result::WriteError:
    case transform::Result::NoMemory:
    case transform::Result::Stopped: // only as a signal ends the run, which ends by it
        return kExitOutput;
    case transform::Result::BadFinalBlock:
        break;
    }
    return kExitDecrypt;
}

// The order matters: a failure marked temp is an output error even where its outcome is Input or
// Read.
int exit_of(const in_place::Status& s) {
    if (s.ok()) return kExitDone;
    if (s.temp) return kExitOutput;
    return s.outcome == in_place::Outcome::Input || s.outcome == in_place::Outcome::Read
               ? kExitInput
               : kExitOutput;
}

// The caller chooses the status; only the texts come from s.
Failure step_failure(const in_place::Status& s, const char* file, int status) {
    const outcome::Told t = outcome::of(s, s.path);
    Failure f{.status = status, .path = t.path, .error = t.error, .reason = t.reason};
    // Filled with NULs, so a note that was not written reads as empty. The note ends with this
    // function, hence kept below.
    std::string note(kNoteSize, '\0');
    in_place::kept_note(s, file, note.data(), note.size());
    if (note[0] == '\0') return f;
    f.more = note.c_str();
    return kept(f);
}

using transform::kBlockSize;
using transform::Mode;
using transform::Result;

// For lengths that are zero or no multiple of the block size. The reason is built in a local
// array, so the result must go through kept.
Failure bad_length(std::uint64_t len, const char* name) {
    char reason[160];
    if (len == 0)
        std::snprintf(reason, sizeof reason, "is empty, and an encrypted file never is");
    else
        std::snprintf(reason, sizeof reason,
                      "is %llu bytes long, not a whole number of 8-byte blocks: not a whole "
                      "encrypted file",
                      static_cast<unsigned long long>(len));
    return kept({.status = exit_of(Result::BadFinalBlock), .path = name, .reason = reason});
}

// Here tail holds the last have bytes of an input of len bytes. The length is judged first, as its
// message says more than the general one.
Failure judge_final_block(const unsigned char* tail, std::size_t have, std::uint64_t len,
                          const transform::Key& key, Mode mode, const char* name) {
    const Failure bad{.status = exit_of(Result::BadFinalBlock),
                      .path = name,
                      .reason = transform::kBadFinalBlockText};
    if (len == 0 || len % kBlockSize != 0) return bad_length(len, name);
    // Keeps tail + have - n from pointing before the buffer.
    if (have < kBlockSize) return bad;
    // In CBC the final block deciphers against the block before it.
    const std::size_t n = mode == Mode::Cbc && have >= 2 * kBlockSize && len >= 2 * kBlockSize
                              ? 2 * kBlockSize
                              : kBlockSize;
    // With 16 bytes kept of 24, CBC passes all 16 and ECB the last 8, from tail + 8. A CBC input
    // of one block passes just that block.
    return transform::final_block_opens(tail + have - n, n, key, mode) ? Failure{} : bad;
}

Failure check_final_block(int fd, const transform::Key& key, Mode mode, const char* name) {
    int error = 0;
    switch (transform::final_block_of(fd, key, mode, error)) {
    case transform::Tail::Opens:
    case transform::Tail::Unknown:
        break;
    case transform::Tail::Bad: {
        // A file's length alone may tell that it is no encrypted file.
        struct stat st {};
        // Moves nothing, only asks for the position, as the data begins there: 24 bytes read from
        // position 4 leave 20, no whole number of blocks. On a pipe it gives -1, and the general
        // message is used.
        const off_t pos = lseek(fd, 0, SEEK_CUR);
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && pos >= 0 && st.st_size >= pos) {
            const auto len = static_cast<std::uint64_t>(st.st_size - pos);
            if (len % kBlockSize != 0 || len == 0) return bad_length(len, name);
        }
        return {.status = exit_of(Result::BadFinalBlock),
                .path = name,
                .reason = transform::kBadFinalBlockText};
    }
    case transform::Tail::ReadError:
        return {.status = kExitInput, .path = name, .error = error};
    }
    return {};
}

Failure run_engine(const transform::Job& job, const char* in_name, const char* out_name) {
    return engine_failure(transform::run(job), in_name, out_name);
}

// Done gives an empty Failure, which counts as ok. Otherwise outcome::of settles which name is
// told, and its pointers are passed on without a copy.
Failure engine_failure(const transform::Outcome& o, const char* in_name, const char* out_name) {
    if (o.result == Result::Done) return {};
    const outcome::Told t = outcome::of(o, in_name, out_name);
    return {.status = exit_of(o.result),
            .path = t.path,
            .error = t.error,
            .reason = t.reason,
            .more = t.more};
}

} // namespace cli
