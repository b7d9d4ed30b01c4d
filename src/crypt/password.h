// The two pass-phrase dialogs of the file processing, and the buffers they
// and the file selector fill. The dialogs show '*' for every character;
// the text reaches only PassPhrase and VerifyPhrase.
#pragma once

#include "crypt/transform.h"
#include "shell/shell.h"

// The second typing of the pass phrase, compared with PassPhrase.
extern char VerifyPhrase[kPassPhraseSize];
// The pattern "*.*" when the file selector opens; the absolute path of the
// chosen file (or "") when it closes.
extern char SelectedPath[kPathSize];

// "Enter Password" into PassPhrase and "Verify Password" into VerifyPhrase,
// 8 characters or 1000 as KeyLength says when the dialog is built. 1 when
// the user leaves through Keep, 0 through Abort, Esc or a click outside.
int enter_password();
int verify_password();
