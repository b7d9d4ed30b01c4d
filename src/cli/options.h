// The command line's options: one table (names, value, help text) and the
// record that parsing fills. Parsing reads argv only: it opens nothing and
// reads no pass phrase, but it takes the values of -k and -h out of argv
// into its own buffer and wipes them there, so that the process list shows
// them for as short a time as can be.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "engine/transform.h"

namespace cli {

enum class Action { Transform, InPlace, Test, Rekey, Help, Version, Recover };
enum class KeyKind { Short, Extended };
enum class PhraseSource { Terminal, Argument, Hex, Fd, File, Env };

// The longest pass phrase, as the full-screen program's buffer holds it,
// and the longest extended one its field can type.
inline constexpr unsigned kMaxPhrase = 1024;
inline constexpr unsigned kMaxTypedPhrase = 1000;

// What the command line asks for.
struct Options {
    Action action = Action::Transform;
    bool operation_given = false; // one of -e, -d, -E, -D (or --encrypt, --decrypt)
    bool extended_letter = false; // the one given was -E or -D
    transform::Operation operation = transform::Operation::Encrypt;
    KeyKind kind = KeyKind::Short; // -E, -D, --extended: Extended
    transform::Mode mode = transform::Mode::Cbc;
    PhraseSource source = PhraseSource::Terminal;
    int sources = 0; // how many of -k, -h, --pass-fd, --pass-file, --pass-env were given
    char* phrase =
        nullptr; // -k, --pass-env: a copy (argv's, the variable's are wiped), wiped once read
    char* hex = nullptr;             // -h: 16 hexadecimal digits, checked; the same
    int pass_fd = -1;                // --pass-fd
    const char* pass_file = nullptr; // --pass-file
    const char* pass_env = nullptr;  // --pass-env: the variable's name
    // --rekey: the files re-encrypted from the key above (decryption's,
    // with -b for ECB) to the new key below, in one pass.
    struct NewKey {
        PhraseSource source = PhraseSource::Terminal;
        int sources = 0; // how many of --new-key, --new-hex-key, --new-pass-* were given
        char* phrase = nullptr;
        char* hex = nullptr;
        int pass_fd = -1;
        const char* pass_file = nullptr;
        const char* pass_env = nullptr;
        bool kind_given = false; // --new-short, --new-extended; else the old key's kind
        KeyKind kind = KeyKind::Short;
        bool mode_given = false; // --new-cbc, --new-ecb; else the old mode
        transform::Mode mode = transform::Mode::Cbc;
    } new_key;
    bool new_key_option = false; // an option of the new key was given
    bool rekey = false;          // --rekey
    bool progress = false;       // --progress
    bool test = false;           // -t: the pass phrase checked, nothing written
    // --threads: the cipher threads of the run, across all its files at
    // once; 0: one per core the process may run on.
    unsigned threads = 0;
    bool recursive = false;          // -r: a directory stands for the plain files below it
    bool cross_file_systems = false; // --cross-file-systems: -r enters other file systems
    unsigned jobs = 0;               // --jobs: files at once with -i; 0: one per core
    bool keep_going = false;         // --keep-going: -i goes on past a file that failed
    bool quiet = false;              // -q: no line per file; failures and the summary still
    bool dry_run = false;            // --dry-run: --recover only says what it would do
    // INPUT and OUTPUT (none, one or two), or the files of --in-place.
    std::vector<const char*> operands;
};

// One option of the table. Each takes effect through `apply`, which says
// false (with a message in `error`) when the option or its value is wrong.
struct OptionEntry {
    char short_name;       // 0: a long option only
    const char* long_name; // nullptr: a short option only
    const char* value;     // the name of its value in --help; nullptr: none
    const char* help;      // its lines in --help, '\n' between them
    bool (*apply)(Options& o, char* value, char* error, std::size_t size);
};

std::span<const OptionEntry> option_table();

// Fills `o` from argv[1] on, the options in any order among the operands
// ("--" ends the options, "-" is an operand). False on a usage error, with
// its message in `error`. The values of -k and -h are wiped from argv as
// they are parsed.
bool parse_options(int argc, char** argv, Options& o, char* error, std::size_t size);

// Clears the copies of -k, -h and --pass-env that parsing made; and
// those of the new key's options.
void wipe_secret_options();
void wipe_new_secret_options();

} // namespace cli
