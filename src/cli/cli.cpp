// The command line's entry: the options, then --help, --version or a run.
// The help text is made from the table of options, so that it names each.
#include "cli/cli.h"

#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "cli/failure.h"
#include "cli/options.h"
#include "cli/runs.h"
#include "cli/std_streams.h"
#include "core/path.h"
#include "core/program_paths.h"
#include "core/quote.h"
#include "core/signals.h"
#include "engine/transform.h"

#ifndef QUILLOK_VERSION
#error "QUILLOK_VERSION must be defined by the build"
#endif

namespace cli {

namespace {

// Width of the left column of the option list. Names shorter than this share a line with the start
// of their help text, and longer ones push it to the next line. Both cases and the continuation
// lines in print_option use this one number, so the help stays aligned when it changes.
constexpr int kHelpColumn = 26;

// Written by hand, unlike the option list: an option added to the table appears below "Options:"
// by itself, but these synopsis lines and the list of KEY forms must be edited with it. The text
// ends right after "Options:" because print_help prints the table next.
constexpr const char* kUsage =
    "Usage: quillok                              the full-screen program\n"
    "       quillok -e|-d|-E|-D [-b] [KEY] [INPUT [OUTPUT]]\n"
    "       quillok -e|-d|-E|-D [-b] [KEY] -i [-r] [-q] [--keep-going] FILE|DIR...\n"
    "       quillok -d|-D [-b] [KEY] -t [-r] [-q] [FILE|DIR...]\n"
    "       quillok -d|-D [-b] [KEY] --rekey [NEW KEY] [-r] [-q] FILE|DIR...\n"
    "       quillok --recover [--dry-run] [DIR...]\n"
    "       quillok -? | --help | --version\n"
    "KEY is -k PHRASE, -h HEX, --pass-fd N, --pass-file FILE or --pass-env NAME;\n"
    "without one the pass phrase is read from the terminal, twice when\n"
    "encrypting. NEW KEY is the same with --new-key, --new-hex-key, --new-pass-fd,\n"
    "--new-pass-file or --new-pass-env (the terminal asks twice without one), and\n"
    "--new-short, --new-extended, --new-cbc or --new-ecb where it changes.\n"
    "\n"
    "Encrypts or decrypts with DES, in CBC (or ECB) mode, in the file format of\n"
    "the Unix des(1) program: whole 8-byte blocks, the last one counting the\n"
    "bytes it holds. INPUT and OUTPUT are standard input and output where they\n"
    "are absent or \"-\". OUTPUT is what the shell's > would write: an existing\n"
    "file is overwritten only once the whole result is in a temporary file, and\n"
    "keeps its inode, owner and mode; a new name gets its temporary file renamed\n"
    "in; a device, pipe or descriptor name (/dev/stdout) is written as it stands.\n"
    "Encrypted data is not written to a terminal. With -i each FILE is replaced\n"
    "by its result in the same way, several files at once (--jobs); with -r a\n"
    "DIR stands for every plain file below it. The temporary file of an existing\n"
    "file is TMP<n> (n the pid, or a following number where that name is taken,\n"
    "as by the other files at once) in the first of TMP, TMPDIR, the file's own\n"
    "and the current directory that is on a disk, and TMP<n>.<name>.whole once\n"
    "it holds the whole result, with TMP<n>.rec beside it: the record of whose\n"
    "result it is (the file's path, inode and times) and its SHA-256. A run\n"
    "that was killed leaves them; --recover puts such a result in its file once\n"
    "both prove true, and removes what holds only part of one.\n"
    "Each FILE is named on standard error as it is done, skipped or failed; more\n"
    "than one, or -r, end with a summary line, also when a signal ends them. An\n"
    "operand that is a symbolic link is refused (DIR/ names what it leads to),\n"
    "and the pass-phrase file is never a file of a set.\n"
    "\n"
    "Options:\n";

// The numbers repeat enum Exit in cli.h as plain text, so a status added or changed there has to
// be changed here too. The leading empty line separates this part from the last option printed.
constexpr const char* kExitStatus =
    "\n"
    "Exit status:\n"
    "  0  done\n"
    "  1  usage error: a wrong option or operand, OUTPUT the same file as\n"
    "     INPUT, encrypted data for a terminal, two different pass phrases,\n"
    "     a pass phrase too long or with a NUL byte, --pass-file naming\n"
    "     INPUT, OUTPUT or the single FILE\n"
    "  2  input error: INPUT, a FILE or the pass phrase cannot be read, an\n"
    "     operand is a symbolic link, or a FILE is being processed by\n"
    "     another run\n"
    "  3  output error: OUTPUT, a temporary file or a FILE cannot be written,\n"
    "     or a FILE changed or was replaced while it was processed; OUTPUT\n"
    "     refused (a dangling link, another user's name in a sticky\n"
    "     directory); no memory for the cipher's buffers\n"
    "  4  bad decryption: wrong pass phrase, wrong mode or not an encrypted file\n"
    "     (with -t: a FILE that the pass phrase does not fit)\n"
    "With several FILEs, the largest status of those that failed (a directory of\n"
    "-r that cannot be read is an input error); a skipped name does not count.\n"
    "With --recover, the largest status of the leftovers it refused or could\n"
    "not finish (3; 2 where one cannot be read); one left alone does not count.\n"
    "A run interrupted by SIGINT, SIGTERM, SIGHUP or SIGQUIT removes its partial\n"
    "temporary file and ends by that signal (a shell shows 128 + its number:\n"
    "130 for SIGINT, 143 for SIGTERM).\n";

// Prints one table entry: the names are first put together in a buffer, since their total length
// decides whether the help text starts on the same line or the next. Null long_name and value, and
// a zero short_name, mean that the entry has no such part.
void print_option(const OptionEntry& s) {
    char names[64];
    // Where the next piece goes in names: snprintf returns the count of characters, so each piece
    // starts on the NUL of the one before.
    int n = 0;
    if (s.short_name != 0)
        n = std::snprintf(names, sizeof names, "  -%c%s", s.short_name,
                          s.long_name != nullptr ? ", " : "");
    else
        n = std::snprintf(names, sizeof names, "      ");
    if (s.long_name != nullptr)
        n += std::snprintf(names + n, sizeof names - n, "--%s", s.long_name);
    // The last piece, so n need not be moved on.
    if (s.value != nullptr) std::snprintf(names + n, sizeof names - n, " %s", s.value);
    std::printf("%-*s", kHelpColumn, names);
    // Names of 25 characters are padded to 26 and leave one space before the help. Names of
    // exactly 26 would touch it, hence >= and not >: the line ends there and 26 spaces open the
    // next one.
    if (std::strlen(names) >= kHelpColumn) std::printf("\n%*s", kHelpColumn, "");
    // The table's help holds bare newlines. Each one is followed by the column's indentation here,
    // so the entries need not know the width.
    for (const char* p = s.help; *p != '\0'; ++p) {
        std::putchar(*p);
        if (*p == '\n') std::printf("%*s", kHelpColumn, "");
    }
    std::putchar('\n');
}

// Help and version text may still sit in stdio's buffer when the printing calls return, so a full
// disk or a closed pipe can show up only at the flush. ferror adds the errors of earlier writes,
// which a flush that succeeds would not report. Either gives kExitOutput instead of a false
// success.
int finish_stdout() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return report({.status = kExitOutput, .path = "standard output", .error = errno});
    return kExitDone;
}

int print_help() {
    std::fputs(kUsage, stdout);
    // The options come in the order of the table.
    for (const OptionEntry& s : option_table())
        print_option(s);
    std::fputs(kExitStatus, stdout);
    return finish_stdout();
}

// The version, the libcrypto in use, and the settings file that the
// full-screen program started by the same name would use.
int print_version(const char* argv0) {
    std::printf("quillok %s\nlibcrypto: %s\n", QUILLOK_VERSION, transform::library_version());
    // Below, the quoted form is a temporary string made among printf's own arguments: it lives
    // until that call ends, which is as long as its c_str() is needed.
    char settings[kPathSize];
    // The path comes from the environment or the program's directory: on
    // a terminal it is quoted as on standard error; into a pipe or a file
    // it stays the path itself, for scripts.
    if (settings_path_in_use(argv0, settings, sizeof settings))
        std::printf(
            "settings: %s%s\n", isatty(STDOUT_FILENO) ? core::quoted(settings).c_str() : settings,
            settings_of_another_user(settings) ? " (another user's: not used, the defaults apply)"
                                               : "");
    else
        std::printf("settings: none (no directory of the program or home found)\n");
    // Having no settings path is an answer and not an error: the status depends only on whether
    // the text could be written.
    return finish_stdout();
}

} // namespace

// Sets up the process in a fixed order, then hands the options to the one function that carries
// out the chosen action. That function's return value is the exit status.
int main(int argc, char** argv) {
    // First of all, the pass phrase and key out of argv (parsing does it),
    // then the standard descriptors: nothing is opened before them.
    // Names are quoted by what this locale can print (core::quoted).
    std::setlocale(LC_CTYPE, "");
    Options o;
    char error[256];
    // The result is only kept here. A usage error is told further down, once standard error is
    // known to be open.
    const bool parsed = parse_options(argc, argv, o, error, sizeof error);
    if (!open_std_streams()) {
        // No run will follow that could use the secrets taken from the command line, so they are
        // wiped before returning.
        wipe_secret_options();
        return report({.status = kExitInput, .path = "/dev/null", .error = errno});
    }
    // Installed before any action starts, so that no run opens a file without the handlers in
    // place.
    core::install_signal_handlers();
    if (!parsed) return usage_error(error);
    // Transform, the plain stream run, is the one action that leaves the switch; the others return
    // from their case.
    switch (o.action) {
    case Action::Help:
        return print_help();
    case Action::Version:
        return print_version(argv[0]);
    case Action::InPlace:
        return run_in_place(o);
    case Action::Test:
        return check_pass_phrase(o);
    case Action::Recover:
        return recover(o);
    case Action::Rekey:
        return run_rekey(o);
    case Action::Transform:
        break;
    }
    return run_stream(o);
}

} // namespace cli
