// The help window: the screen in memory, shown in the kit's pop-up text
// window where the HelpPlacement puts it, until the user presses Esc.
#include <new>

#include "help/help_request.h"
#include "kit/text_window.h"

namespace {

constexpr const char* kHelpPrompt = "Press Escape";

// F1 inside the help window asks for this chapter, for which no screen is
// ever found: the reader holds one screen at a time, and it is on view.
constexpr std::int16_t kHelpWindowChapter = 0;

} // namespace

int help_display(HelpState& state) {
    const HelpPlacement& p = state.placement != nullptr ? *state.placement : kHelpPlacement;
    try {
        kit::TextWindow window(state.title, state.text, p.row, p.column, p.height, p.width,
                               p.colour, kHelpWindowChapter, p.border, p.scroll_bar);
        window.set_prompt(kHelpPrompt);
        window.run();
        // Leaving the scope takes the window off and restores the screen beneath.
    } catch (const std::bad_alloc&) {
        // No memory for the window: no help, and the screen that asked goes on.
    }
    return 0;
}
