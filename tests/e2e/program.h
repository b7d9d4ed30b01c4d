// The real executable for end-to-end tests: each test gets its own copy of
// the program and its help file in a fresh directory, since the program
// keeps its configuration file beside itself.
#pragma once

#include <functional>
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
// working directory.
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

// DES in CBC with a zero IV, as the default settings encrypt, undone with
// OpenSSL's own block calls: every block, the final one as it stands.
std::string des_cbc_decrypt(const std::string& cipher, const unsigned char key[8]);

// Whole files as bytes.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

} // namespace qtest
