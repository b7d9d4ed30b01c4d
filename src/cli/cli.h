// The command line: des(1)-style encryption and decryption of a stream or
// a file, and the in-place processing of files, for scripts and for users
// of the des(1) format. It uses the byte engine and the in-place steps and
// nothing of the full-screen program: no screen, no settings, no records.
#pragma once

namespace cli {

// The exit statuses, as --help and the manual page give them. A run ended
// by a termination signal ends by that signal (a shell shows 128 + its
// number), after the cleanup of a partial temporary file.
enum Exit : int {
    kExitDone = 0,
    kExitUsage = 1,   // the command line is wrong, or asks for what is refused
    kExitInput = 2,   // INPUT or a file to process, or the pass phrase, cannot be read
    kExitOutput = 3,  // OUTPUT, its temporary file or a file being replaced cannot be written
    kExitDecrypt = 4, // the final block is bad: wrong pass phrase, wrong mode or not encrypted
};

// The command line's entry, for a program started with any argument;
// returns the exit status.
int main(int argc, char** argv);

} // namespace cli
