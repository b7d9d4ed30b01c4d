// What the file selector lists: a directory's subdirectories and the files
// whose names match a pattern of * and ?. Reads the directory by its path;
// never changes the working directory.
#pragma once

#include <string>
#include <vector>

namespace kit {

struct DirEntry {
    std::string name;     // as it stands in the directory
    bool is_dir;          // a directory, or a symbolic link to one
    bool is_link = false; // a symbolic link (to a directory)
};

// '*' matches any run of characters, '?' any one character of the locale
// (all the bytes of a UTF-8 one); everything else itself.
// A pattern ending in ".*" also matches the names without that extension,
// so "*.*" matches every name, with a dot or without.
bool name_matches(const char* pattern, const char* name);

// The subdirectories of dir (an absolute path; links to directories
// among them), ".." first (none at "/"), then the plain files (no links)
// that match pattern, each group sorted by name. False when
// the directory cannot be read; out then holds ".." alone (or nothing).
bool read_directory(const char* dir, const char* pattern, std::vector<DirEntry>& out);

} // namespace kit
