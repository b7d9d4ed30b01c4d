// In-place processing of one file in the full-screen program: the file
// selector, the pass phrase typed twice, the confirmation, the transform
// into a temporary file and the result written back over the file.
#pragma once

// Runs one encryption or decryption as Direction says; returns to the menu
// in every case but a fatal error.
int process_file();

// The "Are you sure?" dialog asked before a file is touched: 1 for Yes. It
// is the main menu's own, which the shell hands over at start-up; until
// then no file is processed.
void set_process_confirm(int (*confirm)());
