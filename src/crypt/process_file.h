// In-place processing of one file: the file selector, the pass phrase
// typed twice, the confirmation, the transform into a temporary file and
// the copy back under the file's own path.
#pragma once

// Runs one encryption or decryption as Direction says; returns to the menu
// in every case but a fatal error.
int process_file();
