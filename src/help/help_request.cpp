// The help hook and help_show: the way from F1 to a help screen on view.
#include "help/help_request.h"

HelpHookOperation HelpHook = nullptr;

std::int16_t help_request(std::int16_t chapter, std::int16_t paragraph) {
    return HelpHook == nullptr ? std::int16_t{0} : HelpHook(chapter, paragraph);
}

std::int16_t help_show(std::int16_t chapter, std::int16_t paragraph) {
    const std::int16_t screen = help_lookup(chapter, paragraph);
    if (screen == -1) return 0;
    if (help_read_screen(screen) == 0) return 0;
    HelpState& state = *help_state();
    state.display(state);
    return 1;
}
