// fatal_error and Direction for targets built without the shell: the code
// is thrown to the fuzz entry, which treats it as an expected end.
#include "fuzz_fatal.h"

#include "shell/shell.h"

std::int16_t Direction = 0;

void fatal_error(std::int16_t code) {
    throw fuzz::Fatal{code};
}
