// Fuzz target: the help file reader on arbitrary bytes as the help file.
// The index is loaded, every chapter and paragraph in reach is looked up,
// every screen a lookup names and a range of others are read, and help is
// asked for through the hook, which shows the screen in the real help
// window on a headless display, scrolled and closed by a fixed script of
// keys and clicks. This runs once with the program's text limit and
// placement, once with a small limit that cuts texts short in a window of
// fixed place and size. Titles and texts must stay terminated inside their
// buffers, a failed load must keep nothing, and Esc must close the window.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "help/help_file.h"
#include "help/help_request.h"
#include "kit/backend.h"
#include "kit/display.h"
#include "kit/keys.h"
#include "kit/window.h"

namespace {

// A broken promise of the reader: the fuzzer keeps the input.
void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "help reader: %s\n", what);
    std::abort();
}

// A window of fixed place and size, partly off the screen.
constexpr HelpPlacement kFixedPlacement = {
    .row = 18,
    .column = 60,
    .height = 9,
    .width = 30,
    .colour = 0x4F,
    .border = kit::Border::Plain,
    .scroll_bar = true,
};

kit::HeadlessBackend* display_input = nullptr; // the keys of the help window

void check_screen(const HelpState& s) {
    check(strnlen(s.title, kHelpTitleSize) < kHelpTitleSize, "title not terminated");
    const std::size_t text = strnlen(s.text, s.text_limit + std::size_t{10});
    check(text < s.text_limit + std::size_t{10}, "text not terminated");
    check(text == 0 || text < s.text_limit, "text beyond the limit");
}

int display(HelpState& s) {
    check(s.current_screen > 0, "display without a screen");
    check_screen(s);
    using namespace kit;
    display_input->keys({kKeyDown, kKeyPgDn, kKeyEnd, kKeyRight, kKeyCtrlRight, kKeyUp, kKeyPgUp,
                         kKeyHome, kKeyLeft, kKeyCtrlLeft, kKeyF1});
    display_input->click(12, 40).click(0, 0).click(24, 79);
    display_input->key(kKeyEsc);
    try {
        help_display(s);
    } catch (const kit::ScriptExhausted&) {
        check(false, "the help window did not close");
    }
    while (display_input->pending() > 0)
        display_input->read_event(); // what a click outside left
    check(kit::top_window() == nullptr, "the help window stayed on the screen");
    return 0;
}

void read(std::int16_t screen) {
    HelpState& s = *help_state();
    const std::int16_t before = s.current_screen;
    const std::int16_t r = help_read_screen(screen);
    check(r == 0 || r == 1, "read result");
    if (r == 1) {
        check(s.current_screen == screen, "read screen not current");
        check_screen(s);
        // The screen in memory costs nothing the second time.
        const long at = std::ftell(s.file);
        check(help_read_screen(screen) == 1 && std::ftell(s.file) == at,
              "screen in memory read again");
    } else {
        check(s.current_screen == before, "failed read changed the screen");
    }
    check(s.scan_mark >= 0 && s.scan_mark < s.screen_offset_count, "scan mark off the table");
}

void exercise(std::FILE* f, std::uint16_t limit, const HelpPlacement& placement) {
    const std::int16_t r = help_load(f, display, limit, &placement);
    check(r >= HELP_OK && r <= HELP_BAD_FILE && r != HELP_BAD_CALL, "load result");
    if (r != HELP_OK) {
        check(help_state() == nullptr && HelpHook == nullptr, "failed load kept state");
        return;
    }
    check(help_load(f, display, limit, &placement) == HELP_BAD_CALL, "second load");
    HelpState& s = *help_state();
    check(s.chapter_count >= 0 && s.paragraph_slots >= 1, "index size");
    check(s.chapter_count * static_cast<long>(s.paragraph_slots) * 2 < 64L * 1024, "index table");

    std::vector<std::int16_t> found;
    const int chapters = std::min<int>(s.chapter_count, 40) + 1;
    const int paragraphs = std::min<int>(s.paragraph_slots, 40) + 1;
    for (int c = -1; c <= chapters; ++c)
        for (int p = -1; p <= paragraphs; ++p) {
            const std::int16_t screen =
                help_lookup(static_cast<std::int16_t>(c), static_cast<std::int16_t>(p));
            check(screen == -1 || screen > 0, "lookup result");
            check(screen == -1 || (c >= 1 && c <= s.chapter_count), "lookup outside the index");
            if (screen > 0 && found.size() < 64) found.push_back(screen);
        }
    for (std::int16_t screen : found)
        read(screen);
    for (int screen = -2; screen <= 40; ++screen)
        read(static_cast<std::int16_t>(screen));
    read(INT16_MAX);
    read(INT16_MIN);
    for (std::int16_t screen : found)
        read(screen); // recorded positions this time

    for (int c = 0; c <= std::min(chapters, 6); ++c)
        for (int p = 0; p <= std::min(paragraphs, 3); ++p)
            check(HelpHook(static_cast<std::int16_t>(c), static_cast<std::int16_t>(p)) <= 1,
                  "help_show result");
    help_reset();
    check(help_state() == nullptr && HelpHook == nullptr, "reset kept state");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static char none[1];
    std::vector<char> bytes(data, data + size);
    std::FILE* f = fmemopen(bytes.empty() ? none : bytes.data(), size, "r");
    if (f == nullptr) return 0;
    kit::HeadlessBackend backend;
    display_input = &backend;
    kit::open_display(&backend);
    exercise(f, 4096, kHelpPlacement);
    exercise(f, 48, kFixedPlacement);
    kit::close_display();
    display_input = nullptr;
    std::fclose(f);
    return 0;
}
