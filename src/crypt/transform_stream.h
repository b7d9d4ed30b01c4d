// The transform as the full-screen program runs it: its inputs are the
// records (the streams, the pass phrase, the direction, the settings), its
// progress is the first half of the progress bar, and its failures are the
// numbered fatal errors.
#pragma once

#include "engine/transform.h"

// Transforms the whole of InputStream into OutputStream: encrypts when
// Direction is 1, else decrypts, in the mode EncType names, with the key of
// PassPhrase (short or extended as KeyLength says), and clears PassPhrase
// once the key exists. Moves the progress bar from 0 to 500 permille. On a
// failure it removes the progress message and ends the run with the fatal
// error of fatal_of: 5 for a read error, 6 for a write error, 7 for an
// input that does not decrypt, 4 when the cipher's buffers cannot be had.
// Returns 0.
int transform_stream();

// The key of PassPhrase as KeyLength says (see transform::short_key and
// transform::extended_key), into `key` where it stands. PassPhrase is left
// as it is.
void derive_key(transform::Key& key);

// The mode that EncType names and the operation that Direction names.
transform::Mode chosen_mode();
transform::Operation chosen_operation();

// The key of a set of files, made once from PassPhrase (as derive_key
// makes it) for every file of the set, on a locked page of its own;
// PassPhrase is cleared once it exists. It stays until clear_set_key.
const transform::Key& derive_set_key();
void clear_set_key();

// The same key made for one file's decryption, PassPhrase left as it is
// for transform_stream: its final block is judged by it before anything
// is made. On the set key's page (check_key), cleared by clear_set_key.
void derive_check_key();
const transform::Key& check_key();

// Locks the pages of PassPhrase, VerifyPhrase and the transform's keys in
// memory and leaves them out of core dumps; false when a lock was refused
// (RLIMIT_MEMLOCK), the pages still left out of dumps. Once, at start-up.
bool crypt_keep_secrets();
