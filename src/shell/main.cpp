// Program entry: what the display says, in the program's name, where the
// terminal cannot show it; then the whole run.
#include "kit/display.h"

int quillok_main(int argc, char** argv);

namespace {

constexpr kit::DisplayTexts kDisplayTexts = {
    .too_small = "Quillok needs a terminal of at least 80 columns and 25 rows.\n"
                 "Resize this window, or press Q to quit.",
    .cannot_show = "quillok: this terminal (%s) cannot show full-screen text; run it in a "
                   "terminal such as xterm",
    .no_terminal = "quillok: no terminal to show full-screen text on; run it in a terminal "
                   "such as xterm",
};

} // namespace

int main(int argc, char** argv) {
    kit::set_display_texts(kDisplayTexts);
    return quillok_main(argc, argv);
}
