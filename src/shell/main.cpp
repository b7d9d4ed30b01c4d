// Program entry.
#include "shell/startup.h"

int main(int argc, char** argv) {
    return quillok_main(argc, argv);
}
