// The shell's process-wide records.
#include "shell/shell.h"

char ConfigPath[kPathSize] = "";
char HelpPath[kPathSize] = "";
std::FILE* HelpFile = nullptr;
