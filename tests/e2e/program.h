// The real executable for end-to-end tests: each test gets its own copy of
// the program and its help file in a fresh directory, since the program
// keeps its configuration file beside itself.
#pragma once

#include <functional>

#include <gtest/gtest.h>
#include <string>

#include "e2e/harness.h"
#include "support/scratch_dir.h"

namespace qtest {

// A new directory holding quillok and quillok.hlp, open to every user so
// that an unprivileged run can reach it; removed with everything in it.
struct ProgramDir {
    ProgramDir();

    ScratchDir scratch{"quillok-e2e"};
    std::string dir = scratch.dir(); // absolute
    std::string exe = dir + "/quillok";
    std::string path(const std::string& name) const { return scratch.path(name); }
};

// The options that start the program with its own directory as the
// working directory and as TMP.
e2e::PtyOptions in_dir(const ProgramDir& d);

// Esc on the bar, then Yes: the run ends with 0 and the terminal handed back.
void leave(e2e::PtyTerm& t);

// From the bar to "Are you sure?": Encrypt ("e") or Decrypt ("d") of
// name, typed over the selector's pattern, the pass phrase kept in both
// dialogs; in_dialog as for start_run.
void to_confirmation(e2e::PtyTerm& t, const char* item, const std::string& name,
                     const std::string& phrase, const std::function<void()>& in_dialog = {});

// From the bar: Encrypt ("e") or Decrypt ("d") of name, typed over the
// selector's pattern, the pass phrase kept in both dialogs, and Yes. The
// run has begun when it returns. in_dialog, when given, is called as each
// pass-phrase dialog has appeared, before the phrase is typed.
void start_run(e2e::PtyTerm& t, const char* item, const std::string& name,
               const std::string& phrase, const std::function<void()>& in_dialog = {});

// What tells one content of a file from the next without reading it: its
// size and its change and modification times (0 when it is missing).
struct FileStamp {
    long long size = -1, ctime_ns = 0, mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp stamp(const std::string& path);

// Whether a temporary file of a run (TMP...) stands in dir.
bool has_temp_file(const std::string& dir);

// The run that start_run began is over, by what only its end leaves: the
// file changed since `before`, no temporary file in its directory or in
// tmp_dir, the bar back without the progress message or the question,
// and the program waiting for a key. The file holds its result then.
::testing::AssertionResult run_over(e2e::PtyTerm& t, const std::string& file,
                                    const FileStamp& before, const std::string& tmp_dir,
                                    int timeout_ms = e2e::kDefaultTimeoutMs);

// A pass phrase longer than a short key, and its key: the first eight
// characters, each with bit 7 set or cleared so that its count of set bits
// is odd ("T" 0x54 stays, "r" 0x72 becomes 0xF2, ...).
inline constexpr char kPhrase[] = "Tr0ub4dor";
inline constexpr unsigned char kPhraseKey[8] = {0x54, 0xF2, 0xB0, 0x75, 0x62, 0x34, 0x64, 0xEF};

// DES in CBC with a zero IV, as the default settings encrypt, undone with
// OpenSSL's own block calls: every block, the final one as it stands.
std::string des_cbc_decrypt(const std::string& cipher, const unsigned char key[8]);

// Whole files as bytes.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

} // namespace qtest
