// Key codes of the kit: keyboard keys as BIOS codes (scan code x 256 +
// character) and mouse events as pseudo keys above the BIOS range.
// Pure data; knows nothing of terminals or screens.
#pragma once

namespace kit {

inline constexpr int kKeyEsc = 0x011B;
inline constexpr int kKeyEnter = 0x1C0D;
inline constexpr int kKeyTab = 0x0F09;
inline constexpr int kKeyShiftTab = 0x0F00;
inline constexpr int kKeyBackspace = 0x0E08;
inline constexpr int kKeyUp = 0x4800;
inline constexpr int kKeyDown = 0x5000;
inline constexpr int kKeyLeft = 0x4B00;
inline constexpr int kKeyRight = 0x4D00;
inline constexpr int kKeyHome = 0x4700;
inline constexpr int kKeyEnd = 0x4F00;
inline constexpr int kKeyPgUp = 0x4900;
inline constexpr int kKeyPgDn = 0x5100;
inline constexpr int kKeyInsert = 0x5200;
inline constexpr int kKeyDelete = 0x5300;
inline constexpr int kKeyF1 = 0x3B00;
inline constexpr int kKeyCtrlLeft = 0x7300;
inline constexpr int kKeyCtrlRight = 0x7400;
inline constexpr int kKeyCtrlHome = 0x7700;
inline constexpr int kKeyCtrlEnd = 0x7500;
// Ctrl with a letter: the letter's scan code and its control character.
inline constexpr int kKeyCtrlA = 0x1E01;
inline constexpr int kKeyCtrlC = 0x2E03;
inline constexpr int kKeyCtrlE = 0x1205;
inline constexpr int kKeyCtrlK = 0x250B;
inline constexpr int kKeyCtrlL = 0x260C;
inline constexpr int kKeyCtrlU = 0x1615;
inline constexpr int kKeyCtrlW = 0x1117;

// Pseudo keys. Their low byte is zero: they carry no character.
inline constexpr int kPseudoBase = 0x10000;
inline constexpr int kMouseClick = 0x10000;   // a click on the current field
inline constexpr int kMouseOutside = 0x10100; // a click outside the window
inline constexpr int kKeyNone = 0x10200;      // an event that was handled already
// A character outside ASCII, as the bytes the terminal sent for it in the
// user's locale (Sed::key_text gives them).
inline constexpr int kKeyText = 0x10300;
inline constexpr int kWheelUp = 0x10400; // the mouse wheel turned
inline constexpr int kWheelDown = 0x10500;
// The lines that one notch of the wheel scrolls a list or a text.
inline constexpr int kWheelLines = 3;

// The character of a key: its low byte, none (0) for pseudo keys.
constexpr unsigned char key_char(int key) {
    return key >= kPseudoBase ? 0 : static_cast<unsigned char>(key & 0xFF);
}

// The BIOS code that a PC keyboard with the US layout gives for a printable
// ASCII character (0x20 to 0x7E), or for a control character it has a key
// for (Ctrl with a letter among them); 0 in the high byte for the others.
int key_from_char(unsigned char c);

} // namespace kit
