// The file encryption's records, defined once.
#include "crypt/records.h"

#include <cstring>

#include "core/secrets.h"
#include "crypt/transform.h"

std::int16_t Direction = 0;
// Each on pages of its own, which start-up locks (crypt_keep_secrets).
alignas(core::kSecretAlign) char PassPhrase[kPassPhraseSize] = {};
alignas(core::kSecretAlign) char VerifyPhrase[kPassPhraseSize] = {};
char SelectedPath[kPathSize] = {};
char TempPath[kPathSize] = {};
std::FILE* InputStream = nullptr;
std::FILE* OutputStream = nullptr;

void crypt_reset() {
    Direction = 0;
    transform::cleanse(PassPhrase, sizeof PassPhrase);
    transform::cleanse(VerifyPhrase, sizeof VerifyPhrase);
    std::memset(SelectedPath, 0, sizeof SelectedPath);
    std::memset(TempPath, 0, sizeof TempPath);
    InputStream = nullptr;
    OutputStream = nullptr;
}
