// Input for table-driven screen tests: one list of ints holding keys and
// mouse clicks, so that a case's input fits on one line of its table.
#pragma once

#include <vector>

#include "kit/backend.h"

namespace qtest {

// Mouse events coded past the kit's key codes and pseudo keys.
inline constexpr int kClickCode = 0x100000; // + row * 100 + col: press and release
inline constexpr int kPressCode = 0x200000; // + row * 100 + col: a press alone
constexpr int click(int row, int col) {
    return kClickCode + row * 100 + col;
}
constexpr int press(int row, int col) {
    return kPressCode + row * 100 + col;
}

// Appends the input to the script: keys as keys, coded clicks as mouse events.
inline void feed(kit::HeadlessBackend& script, const std::vector<int>& input) {
    for (int in : input) {
        if (in >= kPressCode)
            script.press((in - kPressCode) / 100, (in - kPressCode) % 100);
        else if (in >= kClickCode)
            script.click((in - kClickCode) / 100, (in - kClickCode) % 100);
        else
            script.key(in);
    }
}

} // namespace qtest
