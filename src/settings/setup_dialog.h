// The "Configure Program" dialog: DES mode and pass-phrase kind.
#pragma once

// Returns 1 when the user kept the changes (they were written), else 0.
int setup_dialog();
