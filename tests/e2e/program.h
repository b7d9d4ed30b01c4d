// The real executable for end-to-end tests: each test gets its own copy of
// the program and its help file in a fresh directory, since the program
// keeps its configuration file beside itself.
#pragma once

#include <string>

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

// Whole files as bytes.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

} // namespace qtest
