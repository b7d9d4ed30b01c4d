// In-place processing of one file: the selector and the dialogs, the
// transform into a temporary file, and the copy back under the file's own
// path. The order of the steps is what keeps the user's data: the selected
// file is touched only once the whole result is safely in the temporary
// file, and the temporary file goes only once the result is whole again
// under the file's own path.
#include "crypt/process_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypt/password.h"
#include "crypt/transform.h"
#include "kit/display.h"
#include "kit/file_selector.h"
#include "kit/palette.h"
#include "kit/popup.h"
#include "settings/config.h"
#include "shell/shell.h"

// Files beyond 4 GiB: every offset and size of this file is 64 bits wide.
static_assert(sizeof(off_t) == 8, "64-bit file offsets are needed");

namespace {

constexpr std::size_t kCopySize = 8192;              // bytes per read and write of the copy back
constexpr std::uint64_t kWriteOutStretch = 8u << 20; // bytes copied between write-out starts
constexpr unsigned kTempTries = 10000;               // numbers tried for a new temporary name
constexpr std::uint8_t kProgressAttr = 0x1B;

constexpr kit::FileSelectorLook kSelectorLook = {
    .row = 4,
    .col = 17,
    .field = 0x1B,
    .window = 0x1F,
    .current = 0x70,
    .hot = 0x1E,
    .current_hot = 0x74,
    .title = " Select file ",
    .help_chapter = 0,
};

// The temporary file's path, static so that the signal handler can remove
// it; TempRemovable says that it is ours and holds nothing to keep yet.
char TempPath[kPathSize];
volatile std::sig_atomic_t TempRemovable = 0;

char ProgressText[kPathSize + 16]; // "Encrypting <path>..."
char FatalNote[2 * kPathSize + 80];

// A run that ends before the replace began leaves no temporary file: it
// holds only part of the result (on decryption, part of the plain text).
// Runs in the signal handler too: unlink is async-signal-safe.
void remove_temp() {
    if (TempRemovable != 0) unlink(TempPath);
}

// A clear that the compiler cannot drop as a dead store.
void clear_phrases() {
    explicit_bzero(PassPhrase, sizeof PassPhrase);
    explicit_bzero(VerifyPhrase, sizeof VerifyPhrase);
}

// Every return of process_file goes through here, aborted ones included.
struct ClearOnReturn {
    ~ClearOnReturn() {
        clear_phrases();
        TempRemovable = 0;
        kit::set_signal_cleanup(nullptr);
        set_fatal_cleanup(nullptr);
    }
};

[[noreturn]] void fail(std::int16_t code) {
    clear_phrases();
    fatal_error(code);
}

// From the deletion of the selected file on, the whole result may be in
// the temporary file alone: the run says where, after the farewell line.
[[noreturn]] void fail_keeping_result(std::int16_t code) {
    std::snprintf(FatalNote, sizeof FatalNote,
                  "quillok: %s was not written back whole; the whole result is in %s", SelectedPath,
                  TempPath);
    set_fatal_note(FatalNote);
    fail(code);
}

// Step 6: the selected file for reading and writing, so that a file that
// cannot be written is refused before anything is made. Only a plain file
// is taken: a link would be replaced by a file while its target kept the
// old content, and a device or pipe cannot be replaced at all.
std::FILE* open_selected() {
    struct stat st {};
    if (lstat(SelectedPath, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const int fd = open(SelectedPath, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    std::FILE* f = fdopen(fd, "rb+");
    if (f == nullptr) close(fd);
    return f;
}

// The directory of the temporary file: TMP when it names an existing
// directory, else the current one; absolute where it can be, so that the
// note after a fatal error names it fully.
void temp_directory(char* dir, std::size_t size) {
    const char* tmp = std::getenv("TMP");
    struct stat st {};
    char resolved[PATH_MAX];
    if (tmp != nullptr && *tmp != '\0' && stat(tmp, &st) == 0 && S_ISDIR(st.st_mode) &&
        realpath(tmp, resolved) != nullptr && std::strlen(resolved) < size) {
        std::strcpy(dir, resolved);
        return;
    }
    if (realpath(".", resolved) != nullptr && std::strlen(resolved) < size)
        std::strcpy(dir, resolved);
    else
        std::strcpy(dir, ".");
}

// Steps 7 and 8: "TMP" and a number no file in the directory bears, made
// exclusively (never an existing file, never through a link) for the owner
// alone. -1 when no name can be made or the file cannot be created.
int create_temp() {
    char dir[kPathSize];
    temp_directory(dir, sizeof dir);
    const char* sep = std::strcmp(dir, "/") == 0 ? "" : "/";
    const auto first = static_cast<unsigned>(getpid());
    for (unsigned i = 0; i < kTempTries; ++i) {
        const int len = std::snprintf(TempPath, sizeof TempPath, "%s%sTMP%u", dir, sep, first + i);
        if (len < 0 || static_cast<std::size_t>(len) >= sizeof TempPath) return -1;
        // Held, so that a signal cannot come between the creation and the
        // note that the file is ours to remove.
        kit::hold_signals();
        const int fd = open(TempPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const int err = errno;
        if (fd >= 0) TempRemovable = 1;
        kit::release_signals();
        if (fd >= 0) return fd;
        if (err != EEXIST) return -1;
    }
    return -1;
}

// Progress of the copy back: the second half of the bar, by bytes read.
unsigned copy_permille(std::uint64_t done, std::uint64_t total) {
    if (total == 0 || done >= total) return 1000;
    return 500 +
           static_cast<unsigned>(500.0 * static_cast<double>(done) / static_cast<double>(total));
}

// All n bytes, however many writes that takes; false on a failed write or
// one that moves nothing (a full disk).
bool write_all(int fd, const unsigned char* buf, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, buf, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        buf += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Step 15: the temporary file into the new file, unbuffered.
void copy_back(int from, int to) {
    unsigned char buf[kCopySize];
    struct stat st {};
    const std::uint64_t total = fstat(from, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    std::uint64_t done = 0;
    for (;;) {
        const ssize_t n = read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_keeping_result(5);
        if (n == 0) break;
        done += static_cast<std::uint64_t>(n);
        kit::message_progress(copy_permille(done, total));
        if (!write_all(to, buf, static_cast<std::size_t>(n))) fail_keeping_result(6);
        // The copy must reach the disk before the temporary file goes:
        // start the write-out as the copy goes, so that the flush after it
        // waits only for the tail. A hint; the fsync decides.
        if (done % kWriteOutStretch < static_cast<std::uint64_t>(n))
            (void)sync_file_range(to, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    explicit_bzero(buf, sizeof buf);
}

} // namespace

int process_file() {
    ClearOnReturn clear_on_return;

    // 1-2: the file.
    SelectedPath[0] = '\0';
    clear_phrases();
    ProgressText[0] = '\0';
    std::strcpy(SelectedPath, "*.*");
    kit::file_selector(SelectedPath, sizeof SelectedPath, kSelectorLook);
    kit::set_popup_shadow(kit::palette::kPopupShadow); // from the selector on, its shadow
    if (SelectedPath[0] == '\0') return 0;

    // 3-5: the pass phrase twice, the same both times, and a Yes.
    if (enter_password() == 0 || verify_password() == 0) return 0;
    const bool same = std::strcmp(PassPhrase, VerifyPhrase) == 0;
    explicit_bzero(VerifyPhrase, sizeof VerifyPhrase); // no longer needed
    if (!same || confirm() == 0) return 0;

    // 6-8: the streams.
    InputStream = open_selected();
    if (InputStream == nullptr) fail(3);
    kit::set_signal_cleanup(remove_temp);
    set_fatal_cleanup(remove_temp);
    const int temp_fd = create_temp();
    if (temp_fd < 0) {
        std::fclose(InputStream);
        fail(4);
    }
    OutputStream = fdopen(temp_fd, "wb+");
    if (OutputStream == nullptr) {
        close(temp_fd);
        unlink(TempPath);
        TempRemovable = 0;
        std::fclose(InputStream);
        fail(4);
    }

    // 9-10: the transform, under the progress message.
    std::snprintf(ProgressText, sizeof ProgressText,
                  Direction == 1 ? "Encrypting %s..." : "Decrypting %s...", SelectedPath);
    kit::message_nowait(ProgressText, -1, -1, -1, -1, kProgressAttr, kit::Border::Plain, true);
    transform_stream();

    // 11-16 run with termination signals held: once the selected file is
    // deleted, the run must not end until the result is whole under its
    // path again, and the temporary file is then the one whole copy of the
    // result, which nothing may remove but step 16.
    kit::hold_signals();

    // 11: the result reaches the disk before the original is given up.
    if (std::fflush(OutputStream) != 0 || fsync(fileno(OutputStream)) != 0) fail(6);
    // 14 comes first: the copy back reads the temporary file by its name,
    // which is opened before the original is given up. Should the name no
    // longer lead to the file written (removed meanwhile, by a cleaner of
    // TMP say), the original stays.
    const int in = open(TempPath, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) fail(3);
    struct stat written {
    }, named{};
    if (fstat(fileno(OutputStream), &written) != 0 || fstat(in, &named) != 0 ||
        written.st_dev != named.st_dev || written.st_ino != named.st_ino) {
        close(in);
        TempRemovable = 0; // the name is another file's now
        fail(3);
    }
    const int close_out = std::fclose(OutputStream);
    OutputStream = nullptr;
    if (close_out != 0) fail(6);
    std::fclose(InputStream); // only read: nothing of it is pending
    InputStream = nullptr;

    // 12-13: the selected file anew; a failed delete leaves it to be cut.
    // From here on the temporary file may be the one whole copy.
    TempRemovable = 0;
    unlink(SelectedPath);
    const int out = open(SelectedPath, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        fail_keeping_result(4);
    }

    // 15: the copy back.
    copy_back(in, out);
    // The copy is on the disk before the temporary file goes; a close that
    // fails may have lost written data.
    if (fsync(out) != 0) fail_keeping_result(6);
    if (close(out) != 0) fail_keeping_result(6);

    // 16: the one copy left is the file itself.
    close(in);
    unlink(TempPath);
    kit::release_signals();

    // 17.
    kit::message_nowait(nullptr, -1, -1, -1, -1, kProgressAttr, kit::Border::Plain);
    return 0;
}
