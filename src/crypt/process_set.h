// The full-screen program's processing of the files marked in the file
// selector: the plain files below the marked directories, one pass phrase
// for them all, the in-place steps for several files at once across the
// cores with the set's progress, and one pop-up at the end.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Runs the set of `marked` (absolute paths, as the selector gives them) as
// Direction says; `typed`, when not empty, is the one of them that was
// typed into the name field, and the screen says that it joined the marks.
// The count of files stands above the dialogs of `ask`. `ask` asks for the pass phrase twice and
// the Yes, as for one file: false when the user leaves, and nothing is touched then. A file that
// fails does not stop the others; the pop-up at the end says which failed, why and where a kept
// result is. Returns to the menu; a termination signal during the run ends the program with every
// file whole, and without the pop-up: standard error then has the set's record (set_record.h), and
// the exit status is the worst failure's.
int process_set(const std::vector<std::string>& marked, bool (*ask)(),
                const std::string& typed = {});

// The message while the marked set is walked: the files found so far
// ("12,345 files found") right-aligned on its second line, under a first
// line wider than any count, so that the box keeps its size as it grows.
std::string set_walk_text(std::size_t found);
