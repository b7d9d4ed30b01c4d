#include "crypt/process_file.h"

// Encryption is not built yet: the menu item returns to the bar at once.
int process_file() { return 0; }
