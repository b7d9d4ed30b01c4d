// Start-up: the paths of the two files beside the program, the settings,
// the help index, the main menu; and the one shutdown.
#include "shell/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/fatal.h"
#include "crypt/process_file.h"
#include "help/help_file.h"
#include "help/help_request.h"
#include "kit/display.h"
#include "kit/palette.h"
#include "kit/popup.h"
#include "kit/sed.h"
#include "settings/config.h"
#include "shell/shell.h"

char HelpPath[kPathSize] = "";
std::FILE* HelpFile = nullptr;

namespace {

// What the display says, in the program's name, where the terminal cannot
// show the screens.
constexpr kit::DisplayTexts kDisplayTexts = {
    .too_small = "Quillok needs a terminal of at least 80 columns and 25 rows.\n"
                 "Resize this window, or press Q to quit.",
    .cannot_show = "quillok: this terminal (%s) cannot show full-screen text; run it in a "
                   "terminal such as xterm",
    .no_terminal = "quillok: no terminal to show full-screen text on; run it in a terminal "
                   "such as xterm",
};

constexpr char kConfigName[] = "quillok.cfg";
constexpr char kHelpName[] = "quillok.hlp";

bool is_executable_file(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// The first PATH entry that holds an executable named `name`, as a shell
// finds it; an empty entry stands for the current directory.
bool search_path(const char* name, char* out, std::size_t size) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    for (const char* p = path;; ++p) {
        const char* end = std::strchr(p, ':');
        const std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        const char* dir = len == 0 ? "." : p;
        const std::size_t dir_len = len == 0 ? 1 : len;
        if (dir_len + 1 + std::strlen(name) < size) {
            std::memcpy(out, dir, dir_len);
            out[dir_len] = '/';
            std::strcpy(out + dir_len + 1, name);
            if (is_executable_file(out)) return true;
        }
        if (end == nullptr) return false;
        p = end;
    }
}

// Appends `name` to the directory part of `path` (up to and including its
// last '/'), in place; false when there is no '/'.
bool replace_name(char* path, const char* name) {
    int i = static_cast<int>(std::strlen(path));
    while (i >= 0 && path[i] != '/')
        path[i--] = '\0';
    if (i < 0) return false;
    if (static_cast<std::size_t>(i) + 1 + std::strlen(name) >= kPathSize) return false;
    std::strcat(path, name);
    return true;
}

// The help file, opened and its index read; fatal error 8 otherwise, with
// the reason on standard error.
void load_help() {
    HelpFile = std::fopen(HelpPath, "rb");
    if (HelpFile == nullptr) {
        set_fatal_reason(HelpPath[0] != '\0' ? HelpPath : kHelpName, errno, nullptr);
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

} // namespace

void build_paths(const char* program) {
    ConfigPath[0] = '\0';
    HelpPath[0] = '\0';
    if (program == nullptr || program[0] == '\0') return;

    static char found[kPathSize];
    const char* p = program;
    if (std::strchr(program, '/') == nullptr) {
        if (!search_path(program, found, sizeof found)) return;
        p = found;
    }
    // The directory that really holds the program; a path that cannot be
    // resolved (it vanished) is taken as it stands.
    static char real[kPathSize];
    if (realpath(p, real) != nullptr) p = real;
    if (std::strlen(p) >= kPathSize) return;

    std::strcpy(ConfigPath, p);
    std::strcpy(HelpPath, p);
    if (!replace_name(ConfigPath, kConfigName) || !replace_name(HelpPath, kHelpName)) {
        ConfigPath[0] = '\0';
        HelpPath[0] = '\0';
    }
}

void shut_down(std::int16_t code) {
    if (const char* message = fatal_message(code); message != nullptr && kit::display_open())
        kit::message(message, -1, -1, -1, -1, kit::palette::kAlert, kit::Border::Plain);
    kit::close_display();
    if (HelpFile != nullptr) {
        std::fclose(HelpFile);
        HelpFile = nullptr;
    }
    std::fputs("Thank you for using Quillok!\n", stdout);
    std::fflush(stdout);
}

void shell_reset() {
    if (HelpFile != nullptr) std::fclose(HelpFile);
    HelpFile = nullptr;
    HelpPath[0] = '\0';
}

int quillok_main(int argc, char** argv) {
    set_shutdown_hook(shut_down);
    kit::set_display_texts(kDisplayTexts);
    kit::open_display();
    build_paths(argc > 0 ? argv[0] : nullptr);
    config_load();
    load_help();
    kit::set_help_request(help_request);
    set_process_confirm(confirm);

    main_menu();

    shut_down(0);
    return 0;
}
