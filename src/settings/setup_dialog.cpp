#include "settings/setup_dialog.h"

// The dialog is not built yet: the menu item returns to the bar at once.
int setup_dialog() { return 0; }
