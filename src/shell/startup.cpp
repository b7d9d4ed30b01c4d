// Start-up: the paths of the help file beside the program and of the
// settings, the settings, the help index, the main menu; and the one
// shutdown.
#include "shell/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/fatal.h"
#include "core/program_paths.h"
#include "crypt/process_file.h"
#include "crypt/transform_stream.h"
#include "help/help_file.h"
#include "help/help_request.h"
#include "kit/palette.h"
#include "kit/popup.h"
#include "kit/sed.h"
#include "kit/terminal/terminal_display.h"
#include "settings/config.h"
#include "shell/shell.h"

char HelpPath[kPathSize] = "";
std::FILE* HelpFile = nullptr;

namespace {

// What the display says, in the program's name, where the terminal cannot
// show the screens.
constexpr kit::DisplayTexts kDisplayTexts = {
    .too_small = "Quillok needs a terminal of at least 80 columns and 24 rows.\n"
                 "Resize this window, or press Q to quit.",
    .cannot_show = "quillok: this terminal (%s) cannot show full-screen text; run it in a "
                   "terminal such as xterm",
    .no_terminal = "quillok: no terminal to show full-screen text on; run it in a terminal "
                   "such as xterm",
};

// The run is on its way out: shut_down has begun.
bool shutting_down = false;

// Q (or Ctrl-C) on the notice of a terminal too small ends the run as a
// normal end does. During a shutdown, whose error pop-up may be what waits
// for a key, the kit's Esc closes that pop-up and the shutdown goes on,
// ending with its error's status.
void quit_from_notice() {
    if (shutting_down) return;
    shut_down(0);
    std::exit(0);
}

constexpr char kHelpName[] = "quillok.hlp";

// The help file, opened and its index read; fatal error 8 otherwise, with
// the reason on standard error.
void load_help() {
    if (HelpPath[0] == '\0') {
        set_fatal_reason(kHelpName, ENOENT, nullptr);
        fatal_error(kFatalHelp);
    }
    int error = 0;
    const char* reason = nullptr;
    HelpFile = help_open(HelpPath, error, reason);
    if (HelpFile == nullptr) {
        set_fatal_reason(HelpPath, error, reason);
        fatal_error(kFatalHelp);
    }
    switch (help_load(HelpFile, help_display, 4096, &kHelpPlacement)) {
    case HELP_OK:
        return;
    case HELP_NO_MEMORY:
        set_fatal_reason(HelpPath, ENOMEM, nullptr);
        break;
    default:
        set_fatal_reason(HelpPath, 0, "not a help file: its index section is not closed");
        break;
    }
    fatal_error(kFatalHelp);
}

// A per-user settings file on its first run: its directories are made
// first, for this user only. What cannot be made ends the run as a file that
// cannot be created does, with the reason of the directory.
void make_settings_dirs() {
    if (ConfigPath[0] == '\0') return;
    if (const int error = make_private_dirs(ConfigPath); error != 0) {
        set_fatal_reason(ConfigPath, error, nullptr);
        fatal_error(kFatalConfig);
    }
}

} // namespace

void build_paths(const char* program) {
    ConfigPath[0] = '\0';
    HelpPath[0] = '\0';
    char dir[kPathSize];
    if (!program_dir(program, dir, sizeof dir)) return;
    // Without room for the help file's name the directory is of no use,
    // and neither path is built: a path is never cut.
    const std::size_t len = std::strlen(dir);
    if (len + sizeof kHelpName > kPathSize) return;
    std::memcpy(HelpPath, dir, len);
    std::memcpy(HelpPath + len, kHelpName, sizeof kHelpName);
    // Without a place for the settings ConfigPath stays empty, and
    // config_load ends the run saying so.
    (void)settings_path(dir, ConfigPath, sizeof ConfigPath);
}

void shut_down(std::int16_t code) {
    shutting_down = true;
    if (const char* message = fatal_message(code); message != nullptr && kit::display_open())
        kit::message(message, -1, -1, -1, -1, kit::palette::kAlert, kit::Border::Plain);
    kit::close_display();
    if (HelpFile != nullptr) {
        std::fclose(HelpFile);
        HelpFile = nullptr;
    }
    std::fputs("Thank you for using Quillok!\n", stdout);
    std::fflush(stdout);
    if (const char* note = config_note(); note != nullptr)
        std::fprintf(stderr, "quillok: %s\n", note);
}

void shell_reset() {
    shutting_down = false;
    if (HelpFile != nullptr) std::fclose(HelpFile);
    HelpFile = nullptr;
    HelpPath[0] = '\0';
}

int quillok_main(int argc, char** argv) {
    set_shutdown_hook(shut_down);
    kit::set_display_texts(kDisplayTexts);
    kit::set_quit_request(quit_from_notice);
    // Best effort: a refused lock leaves the pages out of dumps only, and
    // the help's security section says what that means.
    (void)crypt_keep_secrets();
    kit::open_display();
    build_paths(argc > 0 ? argv[0] : nullptr);
    make_settings_dirs();
    config_load();
    load_help();
    kit::set_help_request(help_request);
    set_process_confirm(confirm);

    main_menu();

    shut_down(0);
    return 0;
}
