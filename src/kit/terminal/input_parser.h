// Turns the bytes a terminal sends into the kit's events: BIOS key codes and
// mouse events. Pure: no terminal access and no clock; the caller feeds the
// bytes it read and says when the escape delay has run out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kit/backend.h"

namespace kit {

// Long enough for the bytes of one key to arrive together over a slow link
// (ssh from far away spaces them tens of milliseconds apart), short enough
// that a lone Esc still feels at once.
inline constexpr int kDefaultEscapeDelayMs = 100;

// The time to wait after an ESC for the rest of a sequence: the value of the
// ESCDELAY environment variable in milliseconds when it is a number, else
// kDefaultEscapeDelayMs.
int escape_delay_ms(const char* escdelay);

class InputParser {
  public:
    // Bytes above 0x7F are characters of the user's locale and come as
    // kKeyText events with their bytes: with utf8 a whole UTF-8 sequence
    // (an invalid one is dropped byte by byte), otherwise each byte alone.
    explicit InputParser(bool utf8 = true) : utf8_(utf8) {}

    // Adds a sequence that gives the key, such as a terminfo key string.
    // Only sequences that begin with ESC and have more bytes are taken.
    void add_sequence(std::string_view bytes, int key);

    void feed(std::string_view bytes);

    // The next decoded event. Mouse events carry the terminal's row and
    // column, from 0. False when no complete event is held.
    bool next(Event& out);

    // Bytes are held that may begin a longer sequence, or the rest of one
    // too long for any key is being skipped; the caller waits the escape
    // delay for more, then calls expire().
    bool waiting() const { return !buffer_.empty() || skip_ != Skip::None; }

    // No more bytes came in time: a lone ESC becomes the Esc key, an
    // incomplete sequence is dropped, and the skipping of one too long ends
    // (what is typed afterwards is keys again). Takes effect in the next call
    // of next().
    // An ESC with more bytes behind it in time is Alt with the key that
    // they make: that key is dropped, as the kit has no Alt keys (an ESC
    // before a mouse report gives Esc and the mouse event).
    void expire() { expired_ = true; }

  private:
    // Inside a control sequence too long for any key, and in which part of
    // it: the bytes are skipped by the rules that decode a whole one, so
    // that the same bytes give the same keys however they are split.
    enum class Skip { None, CsiParams, CsiIntermediates, Ss3 };

    // The outcome of decoding at the start of the buffer.
    struct Step {
        bool partial = false;   // more bytes are needed
        std::size_t length = 0; // bytes consumed
        bool has_event = false; // the bytes gave an event
        Event event{};
        bool alt = false; // an ESC that makes the next key an Alt key

        static Step more() { return Step{true, 0, false, {}, false}; }
        static Step drop(std::size_t n) { return Step{false, n, false, {}, false}; }
        static Step give(std::size_t n, const Event& e) { return Step{false, n, true, e, false}; }
        static Step alt_prefix() { return Step{false, 1, false, {}, true}; }
    };

    Step decode(bool final);
    Step decode_escape(bool final);
    Step unfinished(bool final, Skip part); // a control sequence not ended yet
    Step decode_csi(bool final);
    Step decode_ss3(bool final);
    // Mouse reports (input_parser_mouse.cpp).
    Step sgr_mouse(std::size_t length, int code, int row, int col, bool press);
    Step decode_x10_mouse(bool final);
    Step decode_utf8(bool final);
    static Step wheel(std::size_t length, int code, bool press);
    Step skip_overlong(bool final);
    bool match_table(bool final, Step& step) const;

    struct Sequence {
        std::string bytes;
        int key;
    };

    void forget_consumed();
    std::string buffer_;          // bytes not decoded yet
    std::vector<Sequence> table_; // added key strings
    bool utf8_;
    bool expired_ = false;
    Skip skip_ = Skip::None;
    bool alt_ = false;      // the next step follows an Alt prefix
    bool has_held_ = false; // held_ is to be given by the next call of next()
    Event held_{};
    int last_button_ = 0; // for X10 releases, which name no button
};

} // namespace kit
