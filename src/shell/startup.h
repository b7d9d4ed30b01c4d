// Start-up and shutdown of the program: the two file paths from the
// program's own path, the settings, the help index, the main menu.
#pragma once

// Fills ConfigPath and HelpPath from the program's path as started
// (argv[0]). Without a '/' the program was found through PATH: the first
// PATH entry holding an executable of that name is taken. Symbolic links
// are resolved, so the directory is the one that really holds the program
// and its help file. When no directory can be found, or the paths would not
// fit their buffers, both stay empty.
void build_paths(const char* program);

// The whole run: start-up, the main menu, shutdown. Returns the exit status.
int quillok_main(int argc, char** argv);
