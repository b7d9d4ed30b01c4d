// Program entry: with no argument beyond its own path the full-screen
// program, as it has always been; with any argument the command line.
#include "cli/cli.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    if (argc <= 1) return quillok_main(argc, argv);
    return cli::main(argc, argv);
}
