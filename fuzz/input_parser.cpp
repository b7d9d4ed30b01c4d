// Fuzz target: the terminal's input parser on arbitrary bytes. The input's
// first byte picks the locale (UTF-8 or not) and where the rest is split
// into two reads; the rest is what the terminal sent. Checked, for every
// input: the same events whether the bytes come in one read, one byte a
// read or in the two reads (the escape delay running out only at the end);
// a character given to a field is one valid character of the locale (UTF-8
// without overlong forms, surrogates or values above U+10FFFF; a single
// byte otherwise); a mouse event names a button from 0 to 2 and a place
// from 0 on; and nothing is held once the delay has run out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kit/backend.h"
#include "kit/keys.h"
#include "kit/terminal/input_parser.h"

namespace {

// A sequence of the kind a terminfo entry adds, so that the table's
// matching is reached too.
void add_keys(kit::InputParser& p) {
    p.add_sequence("\x1bOA", kit::kKeyUp);
    p.add_sequence("\x1b[2~", kit::kKeyInsert);
    p.add_sequence("\x1b[[A", kit::kKeyF1);
}

std::string describe(const kit::Event& e) {
    char buf[64];
    if (e.type == kit::Event::Type::Mouse) {
        std::snprintf(buf, sizeof buf, "m%d %d %d %d", static_cast<int>(e.mouse.action),
                      e.mouse.button, e.mouse.row, e.mouse.col);
        return buf;
    }
    std::string out = "k" + std::to_string(e.key);
    if (e.key == kit::kKeyText) out += ":" + std::string(e.text, e.text_len);
    return out;
}

void drain(kit::InputParser& p, std::vector<std::string>& out) {
    kit::Event e;
    while (p.next(e))
        out.push_back(describe(e));
}

// The bytes fed in reads of the given lengths (the last takes the rest),
// then the escape delay; what was held must be gone then.
std::vector<std::string> run(bool utf8, std::string_view bytes, std::vector<std::size_t> reads) {
    kit::InputParser p(utf8);
    add_keys(p);
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t n : reads) {
        n = std::min(n, bytes.size() - at);
        p.feed(bytes.substr(at, n));
        at += n;
        drain(p, out);
    }
    p.feed(bytes.substr(at));
    drain(p, out);
    p.expire();
    drain(p, out);
    if (p.waiting()) std::abort(); // the delay ran out with bytes still held
    return out;
}

// One character of UTF-8 as the standard allows it.
bool valid_utf8(const unsigned char* s, std::size_t n) {
    if (n == 1) return s[0] < 0x80;
    unsigned cp = 0;
    if (n == 2 && s[0] >= 0xC2 && s[0] <= 0xDF)
        cp = s[0] & 0x1F;
    else if (n == 3 && (s[0] & 0xF0) == 0xE0)
        cp = s[0] & 0x0F;
    else if (n == 4 && s[0] >= 0xF0 && s[0] <= 0xF4)
        cp = s[0] & 0x07;
    else
        return false;
    for (std::size_t i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return false;
        cp = cp << 6 | (s[i] & 0x3F);
    }
    const unsigned least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    return cp >= least && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

void check_events(bool utf8, std::string_view bytes) {
    kit::InputParser p(utf8);
    add_keys(p);
    p.feed(bytes);
    p.expire();
    kit::Event e;
    while (p.next(e)) {
        if (e.type == kit::Event::Type::Mouse) {
            if (e.mouse.button < 0 || e.mouse.button > 2) std::abort();
            if (e.mouse.row < 0 || e.mouse.col < 0) std::abort();
            continue;
        }
        if (e.key == 0) std::abort();
        if (e.key != kit::kKeyText) continue;
        const auto* t = reinterpret_cast<const unsigned char*>(e.text);
        if (e.text_len == 0 || e.text_len > 4) std::abort();
        if (utf8 ? !valid_utf8(t, e.text_len) : e.text_len != 1) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool utf8 = (data[0] & 0x80) == 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t split = bytes.empty() ? 0 : (data[0] & 0x7F) % (bytes.size() + 1);

    check_events(utf8, bytes);
    const std::vector<std::string> whole = run(utf8, bytes, {});
    const std::vector<std::string> two = run(utf8, bytes, {split});
    const std::vector<std::string> bytewise =
        run(utf8, bytes, std::vector<std::size_t>(bytes.size(), 1));
    if (two != whole || bytewise != whole) std::abort(); // the keys depend on the reads
    return 0;
}
