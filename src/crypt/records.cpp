// The file encryption's records, defined once.
#include "crypt/records.h"

#include "core/secrets.h"

std::int16_t Direction = 0;
// Each on pages of its own, which start-up locks (crypt_keep_secrets).
alignas(core::kSecretAlign) char PassPhrase[kPassPhraseSize] = {};
alignas(core::kSecretAlign) char VerifyPhrase[kPassPhraseSize] = {};
char SelectedPath[kPathSize] = {};
char TempPath[kPathSize] = {};
std::FILE* InputStream = nullptr;
std::FILE* OutputStream = nullptr;
