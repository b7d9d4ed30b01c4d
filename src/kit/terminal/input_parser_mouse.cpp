// The parser's mouse reports: SGR (ESC [ < b ; x ; y M or m) and the older
// X10 form (ESC [ M and three bytes), the wheel in both.
#include "kit/terminal/input_parser.h"

#include "kit/keys.h"

namespace kit {

InputParser::Step InputParser::sgr_mouse(std::size_t length, int code, int row, int col,
                                         bool press) {
    const int button = code & 3;
    if ((code & 64) != 0) return wheel(length, code, press);
    if ((code & 128) != 0 || row < 0 || col < 0) return Step::drop(length);
    // A release names its button; one that names none (3) is taken as the
    // release of the last button pressed, as in the X10 form.
    if (!press)
        return Step::give(length, mouse_event(MouseAction::Release, row, col,
                                              button == 3 ? last_button_ : button));
    if (button == 3) return Step::drop(length); // motion with no button held
    if ((code & 32) != 0)
        return Step::give(length, mouse_event(MouseAction::Drag, row, col, button));
    last_button_ = button;
    return Step::give(length, mouse_event(MouseAction::Press, row, col, button));
}

InputParser::Step InputParser::decode_x10_mouse(bool final) {
    // ESC [ M and three bytes, each 32 more than its value; terminals that
    // know no SGR reporting send this.
    const std::size_t n = buffer_.size();
    if (n < 6) return final ? Step::drop(n) : Step::more();
    const auto* b = reinterpret_cast<const unsigned char*>(buffer_.data());
    const int code = b[3] - 32;
    const int col = b[4] - 33;
    const int row = b[5] - 33;
    if (code >= 0 && (code & 64) != 0) return wheel(6, code, true);
    if (code < 0 || row < 0 || col < 0) return Step::drop(6);
    const int button = code & 3;
    if ((code & 32) != 0) {
        if (button == 3) return Step::drop(6);
        return Step::give(6, mouse_event(MouseAction::Drag, row, col, button));
    }
    if (button == 3)
        return Step::give(6, mouse_event(MouseAction::Release, row, col, last_button_));
    last_button_ = button;
    return Step::give(6, mouse_event(MouseAction::Press, row, col, button));
}

// The wheel: buttons 4 and 5 (codes 64 and 65) turn it up and down; the
// horizontal ones (66 and 67) and releases carry nothing.
InputParser::Step InputParser::wheel(std::size_t length, int code, bool press) {
    if (!press || (code & 128) != 0 || (code & 3) > 1) return Step::drop(length);
    return Step::give(length, key_event((code & 3) == 0 ? kWheelUp : kWheelDown));
}

} // namespace kit
