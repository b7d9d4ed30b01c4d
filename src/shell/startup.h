// Start-up and shutdown of the program: the two file paths from the
// program's own executable, the settings, the help index, the main menu.
#pragma once

// Fills HelpPath with "quillok.hlp" in the directory of the running
// executable (program_dir: the kernel's link to it, else `program`, the
// path as started, argv[0]) and ConfigPath with the settings file of that
// directory (settings_path: beside the executable where this user may write
// it, else the per-user file). Creates nothing. When no directory is found,
// or the help file's path would not fit, both stay empty; ConfigPath alone
// when the settings have no place.
void build_paths(const char* program);

// The whole run: start-up, the main menu, shutdown. Returns the exit status.
int quillok_main(int argc, char** argv);
