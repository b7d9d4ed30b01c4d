// The Help menu below the bar's Help item, and the About screen.
#pragma once

int help_menu();    // runs until the user leaves it; returns 0
int about_screen(); // 1 for Enter on Ok, 0 for Esc or a click outside
