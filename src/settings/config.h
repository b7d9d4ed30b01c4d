// The settings record and its 10-byte file (beside the program, or the
// user's own; start-up chooses): five little-endian 16-bit words, read-only
// between runs.
#pragma once

#include <cstdint>

#include "core/path.h"

struct Config {
    std::int16_t EncType;     // 0 = CBC, any other value = ECB
    std::int16_t KeyLength;   // 0 = short pass phrase, any other value = extended
    std::int16_t Reserved[3]; // carried unchanged from the file read to the file written
};

// The one copy of the settings; zero until config_load.
extern Config ConfigRecord;
// The settings file, built by start-up: "quillok.cfg" in the program's
// directory, or the per-user file; empty until then, and when neither has
// a place.
extern char ConfigPath[kPathSize];

// Fills ConfigRecord from ConfigPath, or creates the file from a zeroed
// record; fatal error 1 when it can be neither opened nor created. A file
// that another user owns is not used: the record is zero (the defaults),
// the file is never touched, and config_note says so.
void config_load();
// Writes the whole record to the file; fatal error 1 when it cannot be
// opened. Nothing for another user's file.
void config_save();
// The note that the settings file belongs to another user and was not
// used, for the user once the screen is gone; nullptr when it was used.
const char* config_note();

// For tests: the record zero and the path empty, as at the start of a run.
void config_reset();
