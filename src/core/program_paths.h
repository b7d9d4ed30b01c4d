// Where the program's own files are: the directory of the running
// executable, and the settings file there or, where this user may not write
// there, in the user's configuration directory. Reads the file system and the
// environment; creates nothing but the directories of a per-user file.
#pragma once

#include <cstddef>

// The kernel's link to the running executable.
inline constexpr char kSelfExe[] = "/proc/self/exe";

// The directory that really holds the running program, ending in '/', into
// out: the target of self_exe; where that cannot be read (no /proc), argv0
// as a shell found it (with a '/' the path itself, else the first PATH
// entry that holds an executable of that name), links resolved. false, with
// out empty, when no directory is found or it would not fit.
bool program_dir(const char* argv0, char* out, std::size_t size, const char* self_exe = kSelfExe);

// The settings file of a program in dir (ending in '/'), into out:
// dir + "quillok.cfg" when this user may write it there (a plain file of
// this user's on a file system that can be written, never a symbolic link;
// or, while there is nothing of that name, this user may create it in
// dir); otherwise, and always in a build made with
// QUILLOK_PER_USER_SETTINGS, the per-user file. false, with out empty, when
// the file chosen has no path that fits.
bool settings_path(const char* dir, char* out, std::size_t size);

// The per-user settings file: $XDG_CONFIG_HOME/quillok/quillok.cfg (an
// absolute XDG_CONFIG_HOME only), else ~/.config/quillok/quillok.cfg with ~
// from HOME or, where that is unset or empty, the user's entry in the
// password database. false, with out empty, when there is no home or the
// path would not fit.
bool per_user_settings_path(char* out, std::size_t size);

// The settings file that the program started as argv0 uses: program_dir,
// then settings_path. For telling the user where the settings are.
bool settings_path_in_use(const char* argv0, char* out, std::size_t size);

// Makes the missing directories above the file `path` names, each for its
// owner only (0700). 0 on success (also when all exist), else the errno of
// the directory that could not be made.
int make_private_dirs(const char* path);

// Whether the settings file at `path` stands (a plain file, the name not
// followed) and belongs to another user than the effective one: such a
// file is not used, since its owner could choose this user's settings.
bool settings_of_another_user(const char* path);
