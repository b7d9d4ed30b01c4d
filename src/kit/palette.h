// PC text colours and attributes by name, and the roles of the kit's PC
// dialog look: which attribute a field, a window, a border or a shadow has.
// Plain constants; nothing here draws, and no screen of a program is named.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace kit {

// The sixteen PC colours; the first eight are the backgrounds too.
enum class Colour : std::uint8_t {
    Black,
    Blue,
    Green,
    Cyan,
    Red,
    Magenta,
    Brown,
    LightGrey,
    DarkGrey,
    LightBlue,
    LightGreen,
    LightCyan,
    LightRed,
    LightMagenta,
    Yellow,
    White,
};

// A PC text attribute: the foreground in the low four bits, the background
// in bits 4 to 6. A light background has no bits; asking for one is a
// programming error, and in a constant it does not compile.
constexpr std::uint8_t attr(Colour fg, Colour bg) {
    const auto b = static_cast<unsigned>(bg);
    if (b > 7) throw std::invalid_argument("kit::attr: a background is one of the first eight");
    return static_cast<std::uint8_t>(static_cast<unsigned>(fg) | b << 4);
}

// The background colour of an attribute.
constexpr Colour background(std::uint8_t attribute) {
    return static_cast<Colour>((attribute >> 4) & 0x07);
}

namespace palette {

// The PC's own text, light grey on black: what the screen holds before any
// window, and the kit's colours until a screen gives its own.
inline constexpr std::uint8_t kPlain = attr(Colour::LightGrey, Colour::Black);

// Dialogs on blue: a field that is not current, the window's background and
// plain text, its border with title and prompt line, and the hot letter of
// a field that is not current.
inline constexpr std::uint8_t kDialogField = attr(Colour::LightCyan, Colour::Blue);
inline constexpr std::uint8_t kDialogWindow = attr(Colour::LightGreen, Colour::Blue);
inline constexpr std::uint8_t kDialogBorder = attr(Colour::White, Colour::Blue);
inline constexpr std::uint8_t kHotLetter = attr(Colour::Yellow, Colour::Blue);
// A window that shows text to read: help, a notice, a progress bar.
inline constexpr std::uint8_t kTextWindow = attr(Colour::LightCyan, Colour::Blue);

// The field that holds the cursor, in every dialog, and its hot letter.
inline constexpr std::uint8_t kCurrentField = attr(Colour::Black, Colour::LightGrey);
inline constexpr std::uint8_t kCurrentHotLetter = attr(Colour::Red, Colour::LightGrey);

// Alerts on red (a question before something is changed, an error): the
// window with its fields and border, and the hot letters.
inline constexpr std::uint8_t kAlert = attr(Colour::White, Colour::Red);
inline constexpr std::uint8_t kAlertHotLetter = attr(Colour::Yellow, Colour::Red);

// Shadows: of dialogs, and the darker one of pop-ups (set_popup_shadow).
inline constexpr std::uint8_t kDialogShadow = attr(Colour::LightGrey, Colour::Black);
inline constexpr std::uint8_t kPopupShadow = attr(Colour::DarkGrey, Colour::Black);

} // namespace palette

} // namespace kit
