#include "kit/terminal/input_parser.h"

#include <cstring>

#include <algorithm>

#include "core/secrets.h"
#include "kit/keys.h"

namespace kit {

namespace {

constexpr unsigned char kEsc = 0x1B;
// Longer control sequences are none that a terminal sends for a key or the
// mouse; their bytes are skipped up to the final byte.
constexpr std::size_t kMaxSequence = 64;
constexpr int kMaxParams = 8;
constexpr int kMaxParamValue = 100000;

constexpr bool is_param_byte(unsigned char c) {
    return c >= 0x30 && c <= 0x3F;
}
constexpr bool is_intermediate_byte(unsigned char c) {
    return c >= 0x20 && c <= 0x2F;
}
constexpr bool is_final_byte(unsigned char c) {
    return c >= 0x40 && c <= 0x7E;
}

// The numeric parameters of a control sequence, as in ESC [ 1 ; 5 C.
struct Params {
    unsigned char prefix = 0; // a private marker < = > ? before the numbers
    int count = 0;
    int value[kMaxParams] = {};
    bool valid = true;

    int get(int i, int fallback) const { return i < count ? value[i] : fallback; }
};

Params parse_params(std::string_view s) {
    Params p;
    if (!s.empty() && s.front() >= 0x3C && s.front() <= 0x3F) {
        p.prefix = static_cast<unsigned char>(s.front());
        s.remove_prefix(1);
    }
    if (s.empty()) return p;
    p.count = 1;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            if (p.count <= kMaxParams) {
                int& v = p.value[p.count - 1];
                v = std::min(v * 10 + (c - '0'), kMaxParamValue);
            }
        } else if (c == ';' || c == ':') {
            ++p.count;
        } else {
            p.valid = false;
        }
    }
    p.count = std::min(p.count, kMaxParams);
    return p;
}

// The modifier parameter of xterm (1 + shift 1, alt 2, ctrl 4, meta 8) has Ctrl.
constexpr bool has_ctrl(int modifier) {
    return modifier >= 2 && ((modifier - 1) & 4) != 0;
}

// The keys of ESC [ n ~ (and rxvt's ^ $ @ endings).
int tilde_key(int n, bool ctrl) {
    switch (n) {
    case 1:
    case 7:
        return ctrl ? kKeyCtrlHome : kKeyHome;
    case 4:
    case 8:
        return ctrl ? kKeyCtrlEnd : kKeyEnd;
    case 2:
        return kKeyInsert;
    case 3:
        return kKeyDelete;
    case 5:
        return kKeyPgUp;
    case 6:
        return kKeyPgDn;
    case 11:
        return kKeyF1;
    default:
        return 0;
    }
}

// The keys named by the last byte of ESC [ ... X and ESC O ... X; 0 for none.
int cursor_key(unsigned char final_byte, bool ctrl) {
    switch (final_byte) {
    case 'A':
        return kKeyUp;
    case 'B':
        return kKeyDown;
    case 'C':
        return ctrl ? kKeyCtrlRight : kKeyRight;
    case 'D':
        return ctrl ? kKeyCtrlLeft : kKeyLeft;
    case 'H':
        return ctrl ? kKeyCtrlHome : kKeyHome;
    case 'F':
        return ctrl ? kKeyCtrlEnd : kKeyEnd;
    default:
        return 0;
    }
}

// How the final byte of ESC [ ... X names its key.
enum class CsiRule {
    Cursor,     // a cursor key, with Ctrl from the modifier (cursor_key)
    Fixed,      // the key given, whatever the parameters
    FirstF1,    // F1 with no first parameter or 1, else none
    Tilde,      // the number of ESC [ n ~, with Ctrl from the modifier
    TildeCtrl,  // the same number, always with Ctrl (rxvt)
    TildeShift, // the same number, Shift dropped (rxvt)
};
struct CsiKey {
    unsigned char final_byte;
    CsiRule rule;
    int key; // for Fixed and FirstF1
};
constexpr CsiKey kCsiKeys[] = {
    {'A', CsiRule::Cursor, 0},           {'B', CsiRule::Cursor, 0},
    {'C', CsiRule::Cursor, 0},           {'D', CsiRule::Cursor, 0},
    {'H', CsiRule::Cursor, 0},           {'F', CsiRule::Cursor, 0},
    {'Z', CsiRule::Fixed, kKeyShiftTab}, {'P', CsiRule::FirstF1, kKeyF1},
    {'a', CsiRule::Fixed, kKeyUp}, // rxvt's shifted arrows
    {'b', CsiRule::Fixed, kKeyDown},     {'c', CsiRule::Fixed, kKeyRight},
    {'d', CsiRule::Fixed, kKeyLeft},     {'~', CsiRule::Tilde, 0},
    {'^', CsiRule::TildeCtrl, 0},                                       // rxvt: with Ctrl
    {'@', CsiRule::TildeCtrl, 0},        {'$', CsiRule::TildeShift, 0}, // rxvt: with Shift
};

// The key of ESC [ parameters final_byte; 0 for none.
int csi_key(unsigned char final_byte, const Params& p) {
    const bool ctrl = has_ctrl(p.get(1, 1));
    for (const CsiKey& k : kCsiKeys) {
        if (k.final_byte != final_byte) continue;
        switch (k.rule) {
        case CsiRule::Cursor:
            return cursor_key(final_byte, ctrl);
        case CsiRule::Fixed:
            return k.key;
        case CsiRule::FirstF1:
            return p.get(0, 1) <= 1 ? k.key : 0;
        case CsiRule::Tilde:
            return tilde_key(p.get(0, 0), ctrl);
        case CsiRule::TildeCtrl:
            return tilde_key(p.get(0, 0), true);
        case CsiRule::TildeShift:
            return tilde_key(p.get(0, 0), false);
        }
    }
    return 0;
}

} // namespace

int escape_delay_ms(const char* escdelay) {
    if (escdelay == nullptr || *escdelay == '\0') return kDefaultEscapeDelayMs;
    int ms = 0;
    for (const char* p = escdelay; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return kDefaultEscapeDelayMs;
        ms = ms * 10 + (*p - '0');
        if (ms > 60000) return kDefaultEscapeDelayMs;
    }
    return ms;
}

void InputParser::add_sequence(std::string_view bytes, int key) {
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != kEsc) return;
    for (auto& s : table_)
        if (s.bytes == bytes) {
            s.key = key;
            return;
        }
    table_.push_back(Sequence{std::string(bytes), key});
}

void InputParser::feed(std::string_view bytes) {
    buffer_.append(bytes);
    expired_ = false;
}

bool InputParser::next(Event& out) {
    if (has_held_) {
        has_held_ = false;
        out = held_;
        return true;
    }
    // The escape delay passed with nothing more of a sequence being skipped.
    if (expired_ && buffer_.empty()) skip_ = Skip::None;
    while (!buffer_.empty()) {
        Step step = decode(expired_);
        if (step.partial) return false;
        buffer_.erase(0, step.length);
        if (buffer_.empty()) forget_consumed();
        if (step.alt) {
            alt_ = true;
            continue;
        }
        const bool after_alt = alt_;
        alt_ = false;
        if (!step.has_event) continue;
        if (after_alt) {
            if (step.event.type != Event::Type::Mouse) continue; // an Alt key: none of ours
            // A mouse report right after Esc: the user pressed Esc and clicked.
            held_ = step.event;
            has_held_ = true;
            out = key_event(kKeyEsc);
            return true;
        }
        out = step.event;
        return true;
    }
    expired_ = false;
    return false;
}

// Typed bytes may be a pass phrase: once all are decoded, none stays in the
// buffer's memory (erasing only moves the end of the string).
void InputParser::forget_consumed() {
    buffer_.resize(buffer_.capacity());
    core::wipe(buffer_.data(), buffer_.size());
    buffer_.clear();
}

InputParser::Step InputParser::decode(bool final) {
    if (skip_ != Skip::None) return skip_overlong(final);
    const auto c = static_cast<unsigned char>(buffer_[0]);
    if (c == kEsc) return decode_escape(final);
    if (c >= 0x80)
        return utf8_ ? decode_utf8(final) : Step::give(1, text_event(buffer_.substr(0, 1)));
    const int key = key_from_char(c);
    // Control characters without a key of their own (no scan code) are dropped.
    if ((key >> 8) == 0) return Step::drop(1);
    return Step::give(1, key_event(key));
}

bool InputParser::match_table(bool final, Step& step) const {
    std::size_t best = 0;
    int key = 0;
    bool prefix = false;
    for (const auto& s : table_) {
        if (buffer_.size() >= s.bytes.size()) {
            if (s.bytes.size() > best && buffer_.compare(0, s.bytes.size(), s.bytes) == 0) {
                best = s.bytes.size();
                key = s.key;
            }
        } else if (s.bytes.compare(0, buffer_.size(), buffer_) == 0) {
            prefix = true;
        }
    }
    if (best > 0) {
        step = Step::give(best, key_event(key));
        return true;
    }
    if (prefix && !final) {
        step = Step::more();
        return true;
    }
    return false;
}

InputParser::Step InputParser::decode_escape(bool final) {
    if (Step step; match_table(final, step)) return step;
    if (buffer_.size() == 1) return final ? Step::give(1, key_event(kKeyEsc)) : Step::more();
    switch (buffer_[1]) {
    case '[':
        return decode_csi(final);
    case 'O':
        return decode_ss3(final);
    // ESC with another byte in time (Alt with a key, or ESC ESC): an Alt
    // prefix for the key that the next bytes make.
    default:
        return Step::alt_prefix();
    }
}

// The buffer holds a sequence whose final byte has not come: more bytes
// may end it, or none come in time and it is dropped; one already longer
// than any key's is dropped, and its further bytes are skipped.
InputParser::Step InputParser::unfinished(bool final, Skip part) {
    const std::size_t n = buffer_.size();
    if (final) return Step::drop(n);
    if (n > kMaxSequence) {
        skip_ = part;
        return Step::drop(n);
    }
    return Step::more();
}

InputParser::Step InputParser::decode_csi(bool final) {
    const std::size_t n = buffer_.size();
    const auto* b = reinterpret_cast<const unsigned char*>(buffer_.data());
    if (n < 3) return final ? Step::drop(n) : Step::more();
    if (b[2] == '[') { // the Linux console's F1 to F5: ESC [ [ A to E
        if (n < 4) return final ? Step::drop(n) : Step::more();
        return b[3] == 'A' ? Step::give(4, key_event(kKeyF1)) : Step::drop(4);
    }
    if (b[2] == 'M') return decode_x10_mouse(final);

    std::size_t i = 2;
    while (i < n && is_param_byte(b[i]))
        ++i;
    const std::size_t params_end = i;
    // rxvt ends shifted keys with '$', which is an intermediate byte elsewhere.
    while (i < n && is_intermediate_byte(b[i]) && b[i] != '$')
        ++i;
    if (i == n)
        return unfinished(final, i == params_end ? Skip::CsiParams : Skip::CsiIntermediates);
    const unsigned char fin = b[i];
    // A stray byte breaks the sequence off; it is decoded on its own.
    if (!is_final_byte(fin) && fin != '$') return Step::drop(i);
    const std::size_t length = i + 1;
    if (i != params_end || length > kMaxSequence) return Step::drop(length);

    const Params p = parse_params(std::string_view(buffer_).substr(2, params_end - 2));
    if (!p.valid) return Step::drop(length);

    if (p.prefix == '<') { // SGR mouse: ESC [ < b ; x ; y M (press, drag) or m (release)
        if ((fin != 'M' && fin != 'm') || p.count < 3) return Step::drop(length);
        return sgr_mouse(length, p.value[0], p.value[2] - 1, p.value[1] - 1, fin == 'M');
    }
    if (p.prefix != 0) return Step::drop(length);

    const int key = csi_key(fin, p);
    return key != 0 ? Step::give(length, key_event(key)) : Step::drop(length);
}

InputParser::Step InputParser::decode_ss3(bool final) {
    const std::size_t n = buffer_.size();
    const auto* b = reinterpret_cast<const unsigned char*>(buffer_.data());
    std::size_t i = 2;
    while (i < n && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';'))
        ++i;
    if (i == n) return unfinished(final, Skip::Ss3);
    const unsigned char fin = b[i];
    if (!is_final_byte(fin)) return Step::drop(i);
    const std::size_t length = i + 1;
    if (length > kMaxSequence) return Step::drop(length);
    const Params p = parse_params(std::string_view(buffer_).substr(2, i - 2));
    // Old xterms put the modifier alone (ESC O 5 D), newer ones after a 1.
    const bool ctrl = has_ctrl(p.count > 0 ? p.value[p.count - 1] : 1);

    int key = cursor_key(fin, ctrl);
    switch (fin) {
    case 'P':
        key = kKeyF1;
        break;
    case 'M':
        key = kKeyEnter;
        break; // keypad Enter
    case 'a':
        key = kKeyUp;
        break; // rxvt's arrows with Ctrl
    case 'b':
        key = kKeyDown;
        break;
    case 'c':
        key = kKeyCtrlRight;
        break;
    case 'd':
        key = kKeyCtrlLeft;
        break;
    case 'X':
        key = key_from_char('=');
        break;
    default:
        if (fin >= 'j' && fin <= 'y') // the keypad in application mode
            key = key_from_char(static_cast<unsigned char>("*+,-./0123456789"[fin - 'j']));
        break;
    }
    return key != 0 ? Step::give(length, key_event(key)) : Step::drop(length);
}

InputParser::Step InputParser::decode_utf8(bool final) {
    const auto c = static_cast<unsigned char>(buffer_[0]);
    std::size_t need = 0;
    if (c >= 0xC2 && c <= 0xDF)
        need = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        need = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        need = 4;
    if (need == 0) return Step::drop(1);
    // The second byte's range, narrower after these leads: below it the
    // form is overlong (E0 80 AF for '/'), above it a surrogate (ED A0..)
    // or beyond U+10FFFF (F4 90..).
    unsigned char low = 0x80, high = 0xBF;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= buffer_.size()) return final ? Step::drop(1) : Step::more();
        const auto b = static_cast<unsigned char>(buffer_[i]);
        // Not a character: its first byte goes, and the bytes after it are
        // decoded each on its own (a stray continuation byte goes too).
        if (i == 1 ? b < low || b > high : (b & 0xC0) != 0x80) return Step::drop(1);
    }
    return Step::give(need, text_event(buffer_.substr(0, need)));
}

// The rest of a sequence too long for any key, byte by byte as
// decode_csi and decode_ss3 read a whole one: its final byte ends it with
// it, a stray byte ends it and is decoded on its own.
InputParser::Step InputParser::skip_overlong(bool final) {
    std::size_t i = 0;
    for (; i < buffer_.size(); ++i) {
        const auto c = static_cast<unsigned char>(buffer_[i]);
        bool goes_on = false;
        switch (skip_) {
        case Skip::CsiParams:
            if (is_intermediate_byte(c) && c != '$') skip_ = Skip::CsiIntermediates;
            goes_on = is_param_byte(c) || is_intermediate_byte(c);
            if (c == '$') goes_on = false;
            break;
        case Skip::CsiIntermediates:
            goes_on = is_intermediate_byte(c) && c != '$';
            break;
        case Skip::Ss3:
            goes_on = (c >= '0' && c <= '9') || c == ';';
            break;
        case Skip::None:
            break;
        }
        if (goes_on) continue;
        const bool ends = skip_ == Skip::Ss3 ? is_final_byte(c) : is_final_byte(c) || c == '$';
        skip_ = Skip::None;
        return Step::drop(ends ? i + 1 : i);
    }
    // All of it so far; the escape delay ends the skipping.
    if (final) skip_ = Skip::None;
    return Step::drop(i);
}

} // namespace kit
