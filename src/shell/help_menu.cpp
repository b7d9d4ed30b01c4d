#include "shell/help_menu.h"

// The Help menu is not built yet: the menu item returns to the bar at once.
int help_menu() { return 0; }
int about_screen() { return 0; }
