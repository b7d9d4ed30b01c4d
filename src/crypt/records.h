// The file encryption's process-wide records: what the main menu and the
// dialogs hand to the processing of one file. Only the full-screen program
// uses them; the byte engine and the in-place steps take arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/path.h"

inline constexpr std::size_t kPassPhraseSize = 1025; // up to 1024 characters and the zero

// 1 = encrypt, 0 = decrypt; set by the main menu before each process_file.
extern std::int16_t Direction;

// The pass phrase as typed into "Enter Password", zero-terminated; all zero
// at start and after every transform_stream, which clears it as soon as
// the key exists.
extern char PassPhrase[kPassPhraseSize];
// The second typing, from "Verify Password"; cleared right after the two
// are compared.
extern char VerifyPhrase[kPassPhraseSize];

// The pattern "*.*" when the file selector opens; the absolute path of the
// chosen file (or "") when it closes.
extern char SelectedPath[kPathSize];

// The temporary file of the file being processed, for messages; "" when
// there is none.
extern char TempPath[kPathSize];

// The streams of the file being processed, opened and closed by
// process_file: the selected file ("rb+", only read by the transform) and
// the temporary file ("wb+", only written by it).
extern std::FILE* InputStream;
extern std::FILE* OutputStream;
