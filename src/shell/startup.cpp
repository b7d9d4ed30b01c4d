#include "shell/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "help/help_file.h"
#include "help/help_request.h"
#include "kit/display.h"
#include "kit/sed.h"
#include "settings/config.h"
#include "shell/shell.h"

namespace {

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

int quillok_main(int argc, char** argv) {
    kit::install_signal_handlers();
    kit::open_display();
    build_paths(argc > 0 ? argv[0] : nullptr);
    config_load();
    HelpFile = std::fopen(HelpPath, "rb");
    if (HelpFile == nullptr) fatal_error(8);
    if (help_load(HelpFile, help_display, 4096, &kHelpPlacement) != HELP_OK) fatal_error(8);
    kit::set_help_request(help_request);

    main_menu();

    std::fclose(HelpFile);
    HelpFile = nullptr;
    kit::close_display();
    std::fputs("Thank you for using Quillok!\n", stdout);
    std::fflush(stdout);
    return 0;
}
