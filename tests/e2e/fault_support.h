// The machinery of the fault tables: the program in a pseudo-terminal under
// strace, stopped (SIGSTOP) right after a chosen system call on a chosen
// path, so that a test can check the stage on the disk, make a fault happen
// there and let the program go on; the scratch tree it works in, and the
// checks of what it leaves. Test-only; it knows no table of cases.
//
//   faults::Scene s;                       // work/, docs/letter.doc, tmp/
//   PtyTerm t(faults::under_strace({"read", s.file, 3}, s.log(), {s.program.exe}),
//             s.options());
//   faults::choose_file(t, "letter.doc");
//   faults::type_phrases_and_confirm(t);
//   pid_t pid;
//   ASSERT_TRUE(faults::stopped(t, s.log(), pid)); // right after the 3rd read
//   ... the fault ...
//   faults::resume(pid);
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/program.h"
#include "support/scratch_dir.h"

namespace faults {

// The pass phrase the drives type, and its short key: each byte with bit 7
// set when its count of set bits is even, the terminator's place 0x80.
inline constexpr char kPhrase[] = "Secret1";
inline constexpr unsigned char kKey[8] = {0xd3, 0xe5, 0xe3, 0xf2, 0xe5, 0xf4, 0x31, 0x80};
// More than one step of the copy into the file (8 MiB), so that the copy
// can be stopped half way.
inline constexpr std::size_t kPlainSize = (9u << 20) + 3;
inline constexpr std::size_t kResultSize = (kPlainSize / 8 + 1) * 8;

// ---------------------------------------------------------------- stopping

// The nth call of a system call on one path (strace's -P: the file, or the
// directory an fsync flushes), right after which strace stops the program.
struct StopPoint {
    std::string syscall;
    std::string path;
    int nth = 1;
};

// program (its argv, as_nobody's or the executable's) under strace, which
// stops it at the point and notes the stop in log.
std::vector<std::string> under_strace(const StopPoint& at, const std::string& log,
                                      const std::vector<std::string>& program);

// Until the program below strace (t's process) is stopped at the point:
// strace noted the stop and the program's state is stopped. Gives the
// program's pid, and makes it the process t watches.
::testing::AssertionResult stopped(e2e::PtyTerm& t, const std::string& log, pid_t& program);

// Lets a stopped program go on (SIGCONT).
::testing::AssertionResult resume(pid_t program);

// ---------------------------------------------------------------- the scene

// A scratch tree for one case: work/docs/letter.doc (kPlainSize bytes of
// plain_text()) and work/tmp, all given to the user the program runs as
// (nobody when the tests run as root), and the program's own directory.
struct Scene {
    Scene();

    qtest::ProgramDir program;
    qtest::ScratchDir scratch{"quillok-fault"};
    std::string work = scratch.dir(); // real path: strace names files so
    std::string docs = work + "/docs";
    std::string file = docs + "/letter.doc";
    std::string tmp = work + "/tmp";
    std::string plain;

    // strace's log, and where the program's standard error goes.
    std::string log() const { return program.path("strace.log"); }
    std::string stderr_path() const { return program.path("stderr.txt"); }
    // The program in docs, TMP the tmp directory, stderr to its file, and
    // LeakSanitizer off (it cannot work in a traced process).
    e2e::PtyOptions options() const;
    // The temporary files (TMP...) in tmp and in docs, but the records
    // (TMP<n>.rec), each of which must stand beside its .whole file.
    std::vector<std::string> temp_files() const;
};

// The same bytes every time: a simple generator's.
std::string plain_text(std::size_t size = kPlainSize);

// ---------------------------------------------------------------- driving

// From the bar to the pass phrase: Encrypt, and name typed over the
// selector's pattern.
void choose_file(e2e::PtyTerm& t, const std::string& name = "letter.doc");
// Both pass-phrase dialogs with kPhrase, then Yes to the question.
void type_phrases_and_confirm(e2e::PtyTerm& t);

// ---------------------------------------------------------------- checks

// The default settings undone: CBC with a zero IV and kKey; a text in
// parentheses when the cipher is no whole result.
std::string decrypt(const std::string& cipher);
// Whether path is a file that holds the whole encryption of plain.
::testing::AssertionResult whole_result(const std::string& path, const std::string& plain);
// Whole files compared without printing them.
::testing::AssertionResult holds(const std::string& path, const std::string& content);
// A note pattern with each {F} replaced by file's path and each {T} by
// tmp's, quoted as patterns.
std::string with_paths(const std::string& pattern, const std::string& file, const std::string& tmp);

} // namespace faults
