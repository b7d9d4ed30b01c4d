// Program entry: with no argument beyond its own path the full-screen
// program, as it has always been; with any argument the command line.
#include "cli/cli.h"
#include "core/secrets.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    // Before any pass phrase exists: no core file, and no other process of
    // the user may read this one's memory.
    core::protect_process();
    if (argc <= 1) return quillok_main(argc, argv);
    return cli::main(argc, argv);
}
