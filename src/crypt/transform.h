// The des(1) stream transform: the whole input stream through DES (CBC or
// ECB) into the output stream, in whole 8-byte blocks with a counted final
// block. It knows streams and the cipher only; no screen but the progress bar.
#pragma once

#include <cstddef>
#include <cstdio>

inline constexpr std::size_t kPassPhraseSize = 1025; // up to 1024 characters and the zero
inline constexpr std::size_t kChunkSize = 8192;      // bytes per read
inline constexpr std::size_t kBlockSize = 8;         // one DES block
// A chunk and one more block: a full last chunk grows by its final block.
inline constexpr std::size_t kChunkBufferSize = kChunkSize + kBlockSize;

// The pass phrase as typed, zero-terminated; all zero at start and after
// every transform_stream, which clears it as soon as the key schedule exists.
extern char PassPhrase[kPassPhraseSize];

// The streams of the file being processed, opened and closed by
// process_file: the selected file ("rb+", only read here) and the temporary
// file ("wb+", only written here; flushed at the end, never closed here).
extern std::FILE* InputStream;
extern std::FILE* OutputStream;

// Transforms the whole of InputStream into OutputStream: encrypts when
// Direction is 1, else decrypts, in the mode EncType names, with the key of
// PassPhrase (short or extended as KeyLength says). Moves the progress bar
// from 0 to 500 permille. On a read error, a write error or an encrypted
// input that does not decrypt it removes the progress message and ends the
// run with fatal error 5, 6 or 7. Returns 0.
int transform_stream();

// The 8 key bytes of PassPhrase as KeyLength says: extended, the DES
// string-to-key fold of the whole phrase; short, bytes 0-7 (zero from the
// terminator on), each with bit 7 set when its count of set bits is even
// and cleared when odd. PassPhrase is left as it is.
void derive_key(unsigned char key[kBlockSize]);
