// The shell's process-wide records.
#include "shell/shell.h"

std::int16_t Direction = 0;
char ConfigPath[kPathSize] = "";
char HelpPath[kPathSize] = "";
std::FILE* HelpFile = nullptr;
