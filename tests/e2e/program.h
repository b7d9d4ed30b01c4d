// The real executable for end-to-end tests: each test gets its own copy of
// the program and its help file in a fresh directory, since the program
// keeps its configuration file beside itself.
#pragma once

#include <string>

#include "e2e/harness.h"

namespace qtest {

struct ProgramDir {
    ProgramDir();  // a new directory holding quillok and quillok.hlp
    ~ProgramDir(); // removes it with everything in it
    ProgramDir(const ProgramDir&) = delete;
    ProgramDir& operator=(const ProgramDir&) = delete;

    std::string dir; // the directory, absolute
    std::string exe; // dir + "/quillok"
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

// The options that start the program with its own directory as the
// working directory.
e2e::PtyOptions in_dir(const ProgramDir& d);

// Esc on the bar, then Yes: the run ends with 0 and the terminal handed back.
void leave(e2e::PtyTerm& t);

// The short key of a pass phrase, as the program makes it: bytes 0 to 7
// (zero past its end), each given bit 7 so that its count of set bits is odd.
void short_key(const std::string& phrase, unsigned char key[8]);

// Whole files as bytes.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

} // namespace qtest
