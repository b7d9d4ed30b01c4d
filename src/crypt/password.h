// The two pass-phrase dialogs of the file processing. They show '*' for
// every character; the text reaches only PassPhrase and VerifyPhrase.
#pragma once

// "Enter Password" into PassPhrase and "Verify Password" into VerifyPhrase,
// 8 bytes or 1000 as KeyLength says when the dialog is built. 1 when
// the user leaves through Keep, 0 through Abort, Esc or a click outside.
int enter_password();
int verify_password();
