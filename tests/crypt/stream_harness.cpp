// The full-screen program's transform from its records; see
// stream_harness.h.
#include "crypt/stream_harness.h"

#include <algorithm>
#include <cstring>

#include "core/fatal.h"
#include "crypt/records.h"
#include "crypt/transform_stream.h"
#include "kit/backend.h"
#include "kit/display.h"
#include "kit/keys.h"
#include "settings/config.h"
#include "shell/shell.h"

namespace crypt_test {

void prepare(const std::string& phrase, Settings s, bool encrypt) {
    std::memset(PassPhrase, 0, sizeof PassPhrase);
    // Copies by size, not up to a terminator, so a phrase such as "ab\0QQ" keeps its bytes after
    // the zero; a phrase that fills the buffer leaves no terminator.
    std::memcpy(PassPhrase, phrase.data(), std::min(phrase.size(), sizeof PassPhrase));
    ConfigRecord.EncType = static_cast<std::int16_t>(s.mode);
    ConfigRecord.KeyLength = static_cast<std::int16_t>(s.keys);
    Direction = encrypt ? 1 : 0;
}

void transform_streams(std::FILE* in, std::FILE* out, const std::string& phrase, Settings s,
                       bool encrypt) {
    InputStream = in;
    OutputStream = out;
    // Needed before each run, since transform_stream leaves PassPhrase all zero.
    prepare(phrase, s, encrypt);
    transform_stream();
    // The caller still owns both streams and may close them next, so the globals must not keep
    // pointing at them.
    InputStream = OutputStream = nullptr;
}

std::string key_hex(const std::string& phrase, Keys keys) {
    prepare(phrase, Settings{Mode::Cbc, keys}, true);
    transform::Key key{};
    derive_key(key);
    return to_hex(Bytes(key.begin(), key.end()));
}

void open_headless_display() {
    // Static because the display is used through this pointer after the function has returned.
    static kit::HeadlessBackend hb;
    hb.key(kit::kKeyEnter);
    kit::open_display(&hb);
    set_shutdown_hook(shut_down);
}

} // namespace crypt_test
