// The table of options and the parser that applies it to argv.
#include "cli/options.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/quote.h"
#include "core/secrets.h"
#include "engine/file_set.h"

namespace cli {

namespace {

using transform::Operation;

// The value of -k, -h or --pass-env, out of argv or the environment: a
// phrase and its terminator, or one byte more to tell that it is too long;
// and the same for the new key of --rekey.
char SecretValue[kMaxPhrase + 2];
// A buffer apart from SecretValue, because --rekey needs the old and the new key at the same time:
// -k and --new-key fill one each, and wiping one leaves the other readable. Both are static, so
// the pointers that Options gets into them outlive the parsing.
char NewSecretValue[kMaxPhrase + 2];
using Secret = char[kMaxPhrase + 2];

// Copies a secret value out of argv (or the environment) and wipes its
// bytes there (the process list and /proc/PID/environ read them from
// there). False when it is longer than a pass phrase may be; the copy is
// then cleared.
bool take_secret(char* value, Secret& into = SecretValue) {
    const std::size_t n = std::strlen(value);
    // A phrase of exactly kMaxPhrase bytes still fits: with its terminator it takes kMaxPhrase + 1
    // of the kMaxPhrase + 2 bytes.
    const bool fits = n <= kMaxPhrase;
    // The whole buffer goes first, not only the part about to be written, so that no tail of a
    // longer earlier value stays behind a shorter new one.
    core::wipe(into, sizeof into);
    if (fits) std::memcpy(into, value, n + 1);
    // Done whether or not the value fitted, so a phrase refused for its length does not stay in
    // argv either. The length was taken before, since after this the string can no longer be
    // measured.
    core::wipe(value, n);
    return fits;
}

// Returns false in every case, so that a setter can tell its error and end with one return
// statement. snprintf cuts a message that is longer than the caller's buffer and still terminates
// it. The detail goes through core::quoted because it comes from the command line.
bool fail(char* error, std::size_t size, const char* text, const char* detail = "") {
    std::snprintf(error, size, "%s%s", text, core::quoted(detail).c_str());
    return false;
}

// -e, -d, -E and -D each name the operation and the key; a second one may
// only repeat the first: -e -E names two keys, and taking either would
// make a file that the other cannot open. --extended is a key of its own
// and goes with --encrypt or --decrypt.
bool set_operation(Options& o, Operation op, bool extended, char* error, std::size_t size) {
    // The letter is compared, not o.kind, which --extended changes as well. So -e --extended -e
    // passes, while -d -D is refused although both decrypt.
    if (o.operation_given && (o.operation != op || o.extended_letter != extended))
        return fail(error, size, "give only one of -e, -d, -E and -D");
    o.operation_given = true;
    o.operation = op;
    o.extended_letter = extended;
    // Short is not set in the other case: --extended may have come first, and --extended -e must
    // give the same key as -e --extended.
    if (extended) o.kind = KeyKind::Extended;
    return true;
}

bool set_source(Options& o, PhraseSource s, char* error, std::size_t size) {
    // Counts uses, not different sources, so -k given twice is refused as well. The callers take
    // the value before they come here, so the second value has already replaced the first in
    // SecretValue; the refusal is what keeps that from mattering. check also reads the count to
    // refuse a key with --recover.
    if (++o.sources > 1)
        return fail(error, size, "give only one of -k, -h, --pass-fd, --pass-file and --pass-env");
    o.source = s;
    return true;
}

bool set_new_source(Options& o, PhraseSource s, char* error, std::size_t size) {
    // Noted before anything can fail, and apart from the count, because check refuses every option
    // of a new key without --rekey by this one flag. The count is separate from o.sources, so one
    // old and one new source go together.
    o.new_key_option = true;
    if (++o.new_key.sources > 1)
        return fail(error, size,
                    "give only one of --new-key, --new-hex-key, --new-pass-fd, --new-pass-file "
                    "and --new-pass-env");
    o.new_key.source = s;
    return true;
}

// 16 hexadecimal digits, taken into `into`; false (cleared) otherwise.
bool take_hex(char* value, Secret& into) {
    // By now the argument itself is wiped, so the messages of the callers state only the form that
    // is wanted and cannot quote what was given.
    if (!take_secret(value, into)) return false;
    std::size_t n = 0;
    // The cast matters: isxdigit is undefined for a negative char, which a byte above 127 is where
    // char is signed.
    while (into[n] != '\0' && std::isxdigit(static_cast<unsigned char>(into[n])))
        ++n;
    // The count alone would let 16 digits with more text behind them pass, and the terminator
    // alone a shorter key. With "12ab" the loop stops at n = 4 on the terminator and the count
    // refuses it; with 17 digits n is 17.
    if (n != 2 * transform::kBlockSize || into[n] != '\0') {
        core::wipe(into, sizeof into);
        return false;
    }
    return true;
}

bool set_hex(Options& o, char* value, char* error, std::size_t size) {
    if (!take_hex(value, SecretValue))
        return fail(error, size, "-h takes the key as 16 hexadecimal digits");
    // The digits stay text here; they are only checked, not turned into key bytes.
    o.hex = SecretValue;
    return set_source(o, PhraseSource::Hex, error, size);
}

bool set_phrase(Options& o, char* value, char* error, std::size_t size) {
    if (!take_secret(value))
        return fail(error, size, "the pass phrase is longer than 1024 characters");
    // Options holds a pointer into the static buffer, not a copy, so wipe_secret_options empties
    // the phrase for whoever still reads it through here.
    o.phrase = SecretValue;
    return set_source(o, PhraseSource::Argument, error, size);
}

// The variable's value is taken at once and wiped where it stands, and the
// variable removed: what the process's environment shows (to its user and
// root, in /proc/PID/environ) no longer holds it. A variable that is not
// set is told when the key is made, as a missing --pass-file is.
bool take_env(const char* option, char* name, char*& phrase, Secret& into, char* error,
              std::size_t size) {
    // Checked before the environment is touched: unsetenv refuses an empty name or one with '=' in
    // it, so such a variable could not be removed afterwards.
    if (name[0] == '\0' || std::strchr(name, '=') != nullptr)
        return fail(error, size, option, " takes the name of an environment variable");
    char* value = std::getenv(name);
    // The phrase is left as it was and the source still counts, so a second source beside the
    // unset variable is refused like any other pair.
    if (value == nullptr) return true;
    const std::size_t name_length = std::strlen(name);
    // The result is kept for later instead of returned at once: a value that is too long must also
    // leave the environment before the error is told.
    const bool fits = take_secret(value, into);
    unsetenv(name);
    // The entry's name too, where it stands: unsetenv only takes the entry
    // out of the list, and /proc/PID/environ shows the first block still.
    core::wipe(value - name_length - 1, name_length + 1);
    if (!fits) return fail(error, size, "the pass phrase is longer than 1024 characters");
    phrase = into;
    return true;
}

bool set_pass_env(Options& o, char* value, char* error, std::size_t size) {
    // The name is kept even if no such variable exists, so that a later message can still say
    // which one was asked for.
    o.pass_env = value;
    if (!take_env("--pass-env", value, o.phrase, SecretValue, error, size)) return false;
    return set_source(o, PhraseSource::Env, error, size);
}

bool set_new_phrase(Options& o, char* value, char* error, std::size_t size) {
    if (!take_secret(value, NewSecretValue))
        return fail(error, size, "the new pass phrase is longer than 1024 characters");
    o.new_key.phrase = NewSecretValue;
    return set_new_source(o, PhraseSource::Argument, error, size);
}

bool set_new_hex(Options& o, char* value, char* error, std::size_t size) {
    if (!take_hex(value, NewSecretValue))
        return fail(error, size, "--new-hex-key takes the key as 16 hexadecimal digits");
    o.new_key.hex = NewSecretValue;
    return set_new_source(o, PhraseSource::Hex, error, size);
}

bool set_new_pass_env(Options& o, char* value, char* error, std::size_t size) {
    o.new_key.pass_env = value;
    // The new phrase goes to its own buffer, so --pass-env and --new-pass-env can be used
    // together. Each variable is removed as it is read: naming the same one twice finds it unset
    // the second time.
    if (!take_env("--new-pass-env", value, o.new_key.phrase, NewSecretValue, error, size))
        return false;
    return set_new_source(o, PhraseSource::Env, error, size);
}

bool set_new_kind(Options& o, KeyKind k, char* error, std::size_t size) {
    o.new_key_option = true;
    // Compared only when a kind was given before, so the default value does not count as a choice.
    // Repeating the same option passes; the other one after it is refused, whatever the order.
    // set_new_mode works in the same way.
    if (o.new_key.kind_given && o.new_key.kind != k)
        return fail(error, size, "give only one of --new-short and --new-extended");
    o.new_key.kind_given = true;
    o.new_key.kind = k;
    return true;
}

bool set_new_mode(Options& o, transform::Mode m, char* error, std::size_t size) {
    // Set for --new-cbc too, although it may name the mode already in use: without --rekey the
    // option is refused even where it would change nothing.
    o.new_key_option = true;
    if (o.new_key.mode_given && o.new_key.mode != m)
        return fail(error, size, "give only one of --new-cbc and --new-ecb");
    o.new_key.mode_given = true;
    o.new_key.mode = m;
    return true;
}

// More threads than this gain nothing on any machine the engine knows of,
// and each holds a megabyte of buffers.
constexpr long kMaxThreads = 256;

// A count from 1 to kMaxThreads in `value`, or false.
bool count_value(const char* value, unsigned& out) {
    char* end = nullptr;
    // strtol reports a number out of range only through errno and does not clear it on success, so
    // an old error would otherwise refuse a good number.
    errno = 0;
    const long n = std::strtol(value, &end, 10);
    // Each test catches a case of its own: end == value is text with no digits, such as an empty
    // value, and *end finds what follows a number, as in "8x". The range is checked on the long,
    // before the cast could cut it. Zero is refused, which leaves 0 in Options to mean that the
    // option was not given; check relies on that for threads and jobs.
    if (errno != 0 || end == value || *end != '\0' || n < 1 || n > kMaxThreads) return false;
    out = static_cast<unsigned>(n);
    return true;
}

bool set_threads(Options& o, char* value, char* error, std::size_t size) {
    if (!count_value(value, o.threads))
        return fail(error, size, "--threads takes a number from 1 to 256, not ", value);
    return true;
}

// Each job holds a file open, its temporary file and copy buffers: the
// set runner takes at most file_set::kMaxJobs.
static_assert(file_set::kMaxJobs == 64, "--jobs says 1 to 64");
bool set_jobs(Options& o, char* value, char* error, std::size_t size) {
    // count_value admits up to kMaxThreads, so the lower limit is a second test: 100 passes the
    // first and fails here. o.jobs then already holds 100, but the failure ends the parsing.
    if (!count_value(value, o.jobs) || o.jobs > file_set::kMaxJobs)
        return fail(error, size, "--jobs takes a number from 1 to 64, not ", value);
    return true;
}

bool fd_value(const char* value, int& out) {
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(value, &end, 10);
    // Unlike a count, 0 is allowed, as it is the descriptor of standard input. The upper bound
    // keeps the cast to int from changing the number.
    if (errno != 0 || end == value || *end != '\0' || fd < 0 || fd > INT_MAX) return false;
    out = static_cast<int>(fd);
    return true;
}

bool set_pass_fd(Options& o, char* value, char* error, std::size_t size) {
    // Only the form of the number is judged. Whether such a descriptor is open is not looked at
    // while parsing.
    if (!fd_value(value, o.pass_fd))
        return fail(error, size, "--pass-fd takes a file descriptor number, not ", value);
    return set_source(o, PhraseSource::Fd, error, size);
}

bool set_new_pass_fd(Options& o, char* value, char* error, std::size_t size) {
    if (!fd_value(value, o.new_key.pass_fd))
        return fail(error, size, "--new-pass-fd takes a file descriptor number, not ", value);
    // The same number as --pass-fd is no error, since the phrases may be two lines of one input.
    return set_new_source(o, PhraseSource::Fd, error, size);
}

bool set_new_pass_file(Options& o, char* value, char* error, std::size_t size) {
    if (value[0] == '\0') return fail(error, size, "--new-pass-file takes the name of a file");
    o.new_key.pass_file = value;
    return set_new_source(o, PhraseSource::File, error, size);
}

bool set_pass_file(Options& o, char* value, char* error, std::size_t size) {
    if (value[0] == '\0') return fail(error, size, "--pass-file takes the name of a file");
    // The pointer is into argv, and the file is not opened here. PassFiles later uses the same
    // name to keep the file out of the set being processed.
    o.pass_file = value;
    return set_source(o, PhraseSource::File, error, size);
}

// clang-format off
constexpr OptionEntry kOptionTable[] = {
    {'e', "encrypt", nullptr,
     "encrypt, with the short key of a pass phrase of up\nto 8 bytes (des -e)",
     [](Options& o, char*, char* e, std::size_t n) { return set_operation(o, Operation::Encrypt, false, e, n); }},
    {'d', "decrypt", nullptr,
     "decrypt, with the short key (des -d)",
     [](Options& o, char*, char* e, std::size_t n) { return set_operation(o, Operation::Decrypt, false, e, n); }},
    {'E', nullptr, nullptr,
     "encrypt, with the extended key: the DES\nstring-to-key fold of the whole pass phrase\n(des -E; the same as --encrypt --extended)",
     [](Options& o, char*, char* e, std::size_t n) { return set_operation(o, Operation::Encrypt, true, e, n); }},
    {'D', nullptr, nullptr,
     "decrypt, with the extended key (des -D)",
     [](Options& o, char*, char* e, std::size_t n) { return set_operation(o, Operation::Decrypt, true, e, n); }},
    {0, "extended", nullptr,
     "with --encrypt or --decrypt: the extended key",
     [](Options& o, char*, char*, std::size_t) { o.kind = KeyKind::Extended; return true; }},
    {'b', "ecb", nullptr,
     "ECB instead of CBC (des -b)",
     [](Options& o, char*, char*, std::size_t) { o.mode = transform::Mode::Ecb; return true; }},
    {'k', "key", "PHRASE",
     "the pass phrase; other users of the machine can\nread it in the process list for a moment (prefer\n--pass-fd or --pass-file). With -e and -d only its\nfirst 8 bytes count",
     set_phrase},
    {'h', "hex-key", "HEX",
     "the 8 key bytes as 16 hexadecimal digits, used as\nthey are (what openssl enc -K takes)",
     set_hex},
    {0, "pass-fd", "N",
     "read the pass phrase from file descriptor N: its\nfirst line",
     set_pass_fd},
    {0, "pass-file", "FILE",
     "read the pass phrase from FILE: its first line",
     set_pass_file},
    {0, "pass-env", "NAME",
     "take the pass phrase from the environment variable\nNAME, which is then cleared (the process's\nenvironment is readable by its user and root)",
     set_pass_env},
    {'i', "in-place", nullptr,
     "replace each FILE by its result, as the full-screen\nprogram does",
     [](Options& o, char*, char*, std::size_t) { o.action = Action::InPlace; return true; }},
    {'r', "recursive", nullptr,
     "with -i or -t: a directory stands for every plain\nfile below it (links, devices, FIFOs and sockets\nskipped with a line each)",
     [](Options& o, char*, char*, std::size_t) { o.recursive = true; return true; }},
    {0, "cross-file-systems", nullptr,
     "with -r: enter directories on other file systems\ntoo (without, they are skipped)",
     [](Options& o, char*, char*, std::size_t) { o.cross_file_systems = true; return true; }},
    {0, "jobs", "N",
     "with -i: process N files at once (1 to 64); by\ndefault one per core this process may run on",
     set_jobs},
    {0, "keep-going", nullptr,
     "with -i: go on past a file that failed (without,\nno file starts after the first failure)",
     [](Options& o, char*, char*, std::size_t) { o.keep_going = true; return true; }},
    {'q', "quiet", nullptr,
     "with -i or -t: no line for each file done or\nskipped; failures and the summary are still said",
     [](Options& o, char*, char*, std::size_t) { o.quiet = true; return true; }},
    {'t', "test", nullptr,
     "with -d or -D: check the pass phrase against each\nFILE (or INPUT) by its final block, writing\nnothing; a wrong one passes about one time in 32",
     [](Options& o, char*, char*, std::size_t) { o.test = true; return true; }},
    {0, "progress", nullptr,
     "show a progress line on standard error (shown\nanyway when standard error is a terminal and the\ninput a file of more than 4 MiB)",
     [](Options& o, char*, char*, std::size_t) { o.progress = true; return true; }},
    {0, "threads", "N",
     "cipher on N threads (1 to 256) in all, across the\nfiles of -i at once too; by default one per core\nthis process may run on",
     set_threads},
    {0, "recover", nullptr,
     "finish what killed runs left in each DIR (by\ndefault TMP, TMPDIR and the current directory):\na whole result whose record proves it is put in\nits file, a partial one removed, the rest named\nand left alone",
     [](Options& o, char*, char*, std::size_t) { o.action = Action::Recover; return true; }},
    {0, "dry-run", nullptr,
     "with --recover: only say what it would do",
     [](Options& o, char*, char*, std::size_t) { o.dry_run = true; return true; }},
    {0, "rekey", nullptr,
     "with -d or -D (and -b): re-encrypt each FILE from\nthat key to the new one in one pass, in place, the\nplain text never on a disk; a wrong pass phrase\nrefuses the file before anything is written",
     [](Options& o, char*, char*, std::size_t) { o.rekey = true; return true; }},
    {0, "new-key", "PHRASE",
     "with --rekey: the new pass phrase (seen in the\nprocess list for a moment, as -k)",
     set_new_phrase},
    {0, "new-hex-key", "HEX",
     "with --rekey: the new key as 16 hexadecimal digits",
     set_new_hex},
    {0, "new-pass-fd", "N",
     "with --rekey: the new pass phrase from descriptor\nN (its first line; N may be --pass-fd's, whose\nnext line it is then)",
     set_new_pass_fd},
    {0, "new-pass-file", "FILE",
     "with --rekey: the new pass phrase from FILE",
     set_new_pass_file},
    {0, "new-pass-env", "NAME",
     "with --rekey: the new pass phrase from the\nenvironment variable NAME, then cleared",
     set_new_pass_env},
    {0, "new-short", nullptr,
     "with --rekey: the new key is a short one (as -e);\nby default the new key is of the old one's kind",
     [](Options& o, char*, char* e, std::size_t n) { return set_new_kind(o, KeyKind::Short, e, n); }},
    {0, "new-extended", nullptr,
     "with --rekey: the new key is an extended one (-E)",
     [](Options& o, char*, char* e, std::size_t n) { return set_new_kind(o, KeyKind::Extended, e, n); }},
    {0, "new-cbc", nullptr,
     "with --rekey: the new mode is CBC; by default the\nnew mode is the old one",
     [](Options& o, char*, char* e, std::size_t n) { return set_new_mode(o, transform::Mode::Cbc, e, n); }},
    {0, "new-ecb", nullptr,
     "with --rekey: the new mode is ECB",
     [](Options& o, char*, char* e, std::size_t n) { return set_new_mode(o, transform::Mode::Ecb, e, n); }},
    {'?', "help", nullptr,
     "show this help and exit",
     [](Options& o, char*, char*, std::size_t) { o.action = Action::Help; return true; }},
    {0, "version", nullptr,
     "show the version, the libcrypto in use and the\nsettings file of the full-screen program, and exit",
     [](Options& o, char*, char*, std::size_t) { o.action = Action::Version; return true; }},
};
// clang-format on

const OptionEntry* find_short(char c) {
    for (const OptionEntry& s : kOptionTable)
        if (s.short_name == c && c != 0) return &s;
    return nullptr;
}

const OptionEntry* find_long(const char* name, std::size_t len) {
    for (const OptionEntry& s : kOptionTable)
        if (s.long_name != nullptr && std::strlen(s.long_name) == len &&
            std::strncmp(s.long_name, name, len) == 0)
            return &s;
    return nullptr;
}

// "--name", "--name=value" or "--name value".
bool parse_long(int argc, char** argv, int& i, Options& o, char* error, std::size_t size) {
    char* name = argv[i] + 2;
    // The first '=' ends the name, so a value may contain more of them: --key=a=b gives the value
    // "a=b". The argument is not cut there, and the messages below can still show it whole.
    char* eq = std::strchr(name, '=');
    const std::size_t len = eq ? static_cast<std::size_t>(eq - name) : std::strlen(name);
    const OptionEntry* entry = find_long(name, len);
    if (entry == nullptr) return fail(error, size, "unknown option ", argv[i]);
    char* value = nullptr;
    if (entry->value == nullptr && eq != nullptr)
        return fail(error, size, "this option takes no value: ", argv[i]);
    if (entry->value != nullptr) {
        // "--name=" gives an empty value, not a missing one; the option's own function decides
        // whether that is allowed. Taken from the next argument, the value may begin with '-', so
        // --key -e makes "-e" the phrase. Stepping i, which is the caller's, keeps parse_options
        // from reading that value again as an option.
        if (eq != nullptr)
            value = eq + 1;
        else if (i + 1 < argc)
            value = argv[++i];
        else
            return fail(error, size, "this option needs a value: ", argv[i]);
    }
    return entry->apply(o, value, error, size);
}

// "-abc", where an option that takes a value takes the rest ("-kPHRASE")
// or the next argument.
bool parse_short(int argc, char** argv, int& i, Options& o, char* error, std::size_t size) {
    char* arg = argv[i];
    for (std::size_t k = 1; arg[k] != '\0'; ++k) {
        // The messages name this one letter and not the whole argument.
        const char name[] = {'-', arg[k], '\0'};
        const OptionEntry* entry = find_short(arg[k]);
        if (entry == nullptr) return fail(error, size, "unknown option ", name);
        if (entry->value == nullptr) {
            // The setter gets no value, which is why the table's functions for such options leave
            // that parameter unnamed.
            if (!entry->apply(o, nullptr, error, size)) return false;
            continue;
        }
        char* value = nullptr;
        // In -dkabc the letter d is applied, then k takes "abc" and the argument is done. In -dk
        // abc nothing follows the k, so the next argument is its value and i moves past it. An '='
        // is not special here: -k=abc gives the phrase "=abc".
        if (arg[k + 1] != '\0')
            value = arg + k + 1;
        else if (i + 1 < argc)
            value = argv[++i];
        else
            return fail(error, size, "this option needs a value: ", name);
        return entry->apply(o, value, error, size);
    }
    return true;
}

// Also true for a "-" that came after "--", since the operands do not record which side they stood
// on.
bool names_stdin(const Options& o) {
    for (const char* f : o.operands)
        if (std::strcmp(f, "-") == 0) return true;
    return false;
}

// The options that only a run over files (-i, and some -t) takes.
bool check_set_options(const Options& o, char* error, std::size_t size) {
    // The test run is not an action yet when this is called: parse_options sets Action::Test only
    // after check has passed, so o.test is what tells it here.
    const bool in_place = o.action == Action::InPlace || o.action == Action::Rekey;
    if (o.recursive && !in_place && !o.test)
        return fail(error, size, "-r goes with -i or -t: the stream of INPUT has no directories");
    if (o.cross_file_systems && !o.recursive)
        return fail(error, size, "--cross-file-systems goes with -r");
    // Only -i takes --jobs, so it is refused with -t as well as with --rekey. 0 means not given,
    // as set_jobs never accepts it.
    if (o.jobs != 0 && o.action != Action::InPlace)
        return fail(error, size,
                    o.action == Action::Rekey
                        ? "--jobs goes with -i: --rekey takes one file at a time"
                        : "--jobs goes with -i");
    if (o.keep_going && !in_place)
        return fail(error, size, "--keep-going goes with -i (-t checks every FILE anyway)");
    if (o.quiet && !in_place && !o.test)
        return fail(error, size, "-q goes with -i or -t: a stream has no lines to quiet");
    // Without -r, a -t with no operands reads standard input; with it there must be something to
    // walk.
    if (o.recursive && o.test && o.operands.empty())
        return fail(error, size, "-r needs at least one FILE or directory");
    if (o.recursive && names_stdin(o))
        return fail(error, size, "-r works on files and directories, not on standard input");
    return true;
}

// What the options together must make sense as.
bool check(const Options& o, char* error, std::size_t size) {
    // Nothing else has to fit together for these two, not even an operation. An option that could
    // not be parsed has already failed before this point.
    if (o.action == Action::Help || o.action == Action::Version) return true;
    if (o.dry_run && o.action != Action::Recover)
        return fail(error, size, "--dry-run goes with --recover");
    if (o.action == Action::Recover) {
        // The record of each result says what it is: nothing else to give.
        if (o.operation_given || o.sources > 0 || o.test || o.recursive || o.jobs != 0 || o.rekey ||
            o.new_key_option || o.keep_going || o.quiet || o.threads != 0 || o.progress ||
            o.mode != transform::Mode::Cbc)
            return fail(error, size, "--recover takes only --dry-run and directories");
        return true;
    }
    if (!o.operation_given) return fail(error, size, "choose one of -e, -d, -E and -D");
    // Comes before the branches for each action, so that a --new- option is refused in a test or a
    // stream too, instead of being ignored.
    if (o.new_key_option && o.action != Action::Rekey)
        return fail(error, size, "the options of a new key go with --rekey");
    if (o.test) {
        if (o.action == Action::InPlace)
            return fail(error, size, "-t writes nothing: give it without -i");
        if (o.operation != Operation::Decrypt)
            return fail(error, size, "-t checks encrypted files: give it with -d or -D");
        // No operands means standard input, which counts as one reading. So -t a - counts 1 and
        // passes, while -t - - counts 2 and is refused, because the second reading would find the
        // input already at its end.
        int from_stdin = o.operands.empty() ? 1 : 0;
        for (const char* f : o.operands)
            if (std::strcmp(f, "-") == 0) ++from_stdin;
        if (from_stdin > 1) return fail(error, size, "-t reads standard input only once");
        return check_set_options(o, error, size);
    }
    // After the test branch, which makes the same call itself and returns: everything from here on
    // writes a result.
    if (!check_set_options(o, error, size)) return false;
    if (o.action == Action::Rekey) {
        // -d or -D names the key the files have now; the new one comes from the --new- options,
        // and its kind and mode are not judged here.
        if (o.operation != Operation::Decrypt)
            return fail(error, size,
                        "--rekey goes with -d or -D: the key that the files are under now");
        if (o.operands.empty()) return fail(error, size, "--rekey needs at least one FILE");
        if (names_stdin(o))
            return fail(error, size, "--rekey works on files, not on standard input");
        return true;
    }
    if (o.action == Action::InPlace) {
        if (o.operands.empty()) return fail(error, size, "--in-place needs at least one FILE");
        if (names_stdin(o))
            return fail(error, size, "--in-place works on files, not on standard input");
        return true;
    }
    // Only the stream from INPUT to OUTPUT is left at this point, as the other actions have
    // returned above. None, one or two operands are all allowed.
    if (o.operands.size() > 2)
        return fail(error, size, "too many operands: at most INPUT and OUTPUT, or use --in-place");
    return true;
}

} // namespace

// The span refers to the constant table itself, so it stays valid for the whole run.
std::span<const OptionEntry> option_table() {
    return kOptionTable;
}

// Call it only when the old key is made: the phrase or hex pointer in Options still points to this
// buffer, whose text is gone afterwards. The new key's buffer is not touched.
void wipe_secret_options() {
    core::wipe(SecretValue, sizeof SecretValue);
}

void wipe_new_secret_options() {
    core::wipe(NewSecretValue, sizeof NewSecretValue);
}

// On false, error holds the message and o may be half filled, so it is not to be used. The
// operands and file names in o are pointers into argv, which must outlive it; the secrets given in
// argv have been wiped there.
bool parse_options(int argc, char** argv, Options& o, char* error, std::size_t size) {
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        // An empty name would reach the system as no file at all, told
        // with an empty name; it is a mistake of the command line.
        if (arg[0] == '\0') return fail(error, size, "an empty operand names no file");
        // A single "-" is an operand and stands for standard input. After "--" every argument is
        // one, so a file named "-i" can be given as -- -i.
        if (options_end || arg[0] != '-' || arg[1] == '\0') {
            o.operands.push_back(arg);
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            options_end = true;
            continue;
        }
        // Both take i by reference and leave it on the last argument they used, so the loop's own
        // step goes on to the next unread one.
        const bool ok = arg[1] == '-' ? parse_long(argc, argv, i, o, error, size)
                                      : parse_short(argc, argv, i, o, error, size);
        if (!ok) return false;
    }
    // -i with --rekey says what --rekey does anyway; --help and --version
    // win over it as over every other option.
    if (o.rekey && (o.action == Action::Transform || o.action == Action::InPlace)) {
        if (o.test) return fail(error, size, "-t writes nothing: give it without --rekey");
        o.action = Action::Rekey;
    }
    if (!check(o, error, size)) return false;
    // Only after check, whose rules for a test are written for o.test with the action still
    // Transform.
    if (o.test && o.action == Action::Transform) o.action = Action::Test;
    return true;
}

} // namespace cli
