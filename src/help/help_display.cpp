#include "help/help_request.h"

// The help window is not built yet: F1 finds its screen but shows nothing.
int help_display(HelpState&) { return 0; }
