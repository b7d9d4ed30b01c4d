// Fuzz target: the screen template notation on arbitrary templates. The
// input is up to eight parts separated by zero bytes; each part's first
// byte picks one of a fixed set of argument lists and the rest is the
// template, so that both well-formed fields and mismatched arguments are
// reached. The screen is then painted on a headless display and run with a
// fixed script of keys and clicks. TemplateError is the one expected
// outcome of a bad template; any other failure is a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "kit/backend.h"
#include "kit/display.h"
#include "kit/fields.h"
#include "kit/keys.h"
#include "kit/sed.h"

namespace {

// Feeds one fuzz input through the template parser and the field loop of kit. The entry point
// splits the input, has add() pass the non-empty parts to one Sed, queues script() on the headless
// backend and runs the screen at most four times. The variables below are shared with the fields,
// so they are reset on each call. At the end check() aborts on a leftover window or a lost
// terminator.
char small[2];
char phrase[9];
char extended[1025];
std::int16_t word;

// Has to match the switch in add(): cases 0 to 12 are spelled out and 13 falls to default. The
// placement is chosen by dividing by it, so a new value changes what existing corpus files test.
constexpr unsigned kArgSets = 14;

void add(kit::Sed& sed, unsigned set, const char* t) {
    using kit::button;
    using kit::hidden_entry;
    using kit::menu_item;
    switch (set % kArgSets) {
    case 0:
        sed.add(t);
        break;
    case 1:
        sed.add(t, menu_item, "Encrypt file", "1");
        break;
    case 2:
        sed.add(t, menu_item, nullptr, "0", menu_item, nullptr, "1");
        break;
    case 3:
        sed.add(t, button);
        break;
    case 4:
        sed.add(t, kit::var(phrase), hidden_entry);
        break;
    case 5:
        sed.add(t, kit::var(extended), hidden_entry, menu_item, nullptr, "1");
        break;
    case 6:
        sed.add(t, 3, 5);
        break;
    case 7:
        sed.add(t, 2, 7, button);
        break;
    case 8:
        sed.add(t, "a string", 12, menu_item, "prompt", "7");
        break;
    case 9:
        sed.add(t, kit::var(small), hidden_entry);
        break;
    case 10:
        sed.add(t, kit::var(word), menu_item, "x", "2");
        break;
    case 11:
        sed.add(t, menu_item, "only a prompt");
        break;
    case 12:
        sed.add(t, -1, 99999, "%d%s@");
        break;
    default:
        sed.add(t, hidden_entry);
        break;
    }
}

struct Placement {
    int row, col, height, width;
    kit::Border border;
    bool shadow;
};
constexpr Placement kPlacements[] = {
    {0, 0, 23, 78, kit::Border::Titled, false},  // the main menu
    {9, 30, 5, 17, kit::Border::Plain, true},    // a dialog
    {20, 70, 10, 20, kit::Border::Titled, true}, // hanging off the screen
};

// Only queues events, which sed.run() takes later. Positions follow from the placement as first
// shown, not from where an earlier drag may have left the window: for the dialog at 9,30 the first
// click is at 11,33.
void script(kit::HeadlessBackend& hb, const Placement& p) {
    using namespace kit;
    hb.text("aZ~ 9x");
    hb.keys({kKeyLeft, kKeyRight, kKeyHome, kKeyEnd, kKeyBackspace, kKeyDelete, kKeyInsert, kKeyTab,
             kKeyShiftTab, kKeyUp, kKeyDown, kKeyPgUp, kKeyPgDn, kKeyF1});
    hb.text("EdSh");
    hb.click(p.row + 2, p.col + 3);
    hb.press(p.row, p.col + 2).drag(p.row + 1, p.col + 3).release(p.row + 1, p.col + 3);
    hb.press(p.row, p.col).drag(p.row + 2, p.col + 2).release(p.row + 2, p.col + 2);
    hb.keys({kKeyEnter, kKeyRight, kKeyEnter});
    hb.click(0, 0).click(24, 79);
    hb.key(kKeyEsc);
}

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "template: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> parts(1);
    // The eighth zero byte opens a ninth part and so ends the loop. The resize below drops that
    // part, and whatever follows the eighth zero is ignored.
    for (std::size_t i = 0; i < size && parts.size() <= 8; ++i) {
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    if (parts.size() > 8) parts.resize(8);

    std::memset(small, 0, sizeof small);
    std::memset(phrase, 0, sizeof phrase);
    std::memset(extended, 0, sizeof extended);
    std::strcpy(phrase, "abc");
    word = 0;

    kit::HeadlessBackend hb;
    kit::open_display(&hb);
    {
        kit::Sed sed;
        // The first part's leading byte serves twice, its remainder for the arguments and its
        // quotient for the placement. For 'A', 65 % 14 = 9 picks the set and 65 / 14 = 4, 4 % 3 =
        // 1 the dialog. An empty first part gives the main menu.
        const Placement& p =
            kPlacements[parts[0].empty() ? 0
                                         : (static_cast<unsigned char>(parts[0][0]) / kArgSets) %
                                               std::size(kPlacements)];
        for (const std::string& part : parts) {
            if (part.empty()) continue;
            try {
                // A part holds no zero byte, so the pointer covers all the rest of it; a part of
                // one byte gives an empty template.
                add(sed, static_cast<unsigned char>(part[0]), part.c_str() + 1);
            } catch (const kit::TemplateError&) {
            }
        }
        sed.set_colours(0x1B, 0x1A, 0x70);
        sed.set_hot_colours(0x1E, 0x74);
        sed.set_border(p.border);
        sed.set_border_colour(0x1F);
        sed.set_title("Quillok");
        sed.set_border_features(kit::kBorderMove | kit::kBorderResize);
        sed.set_shadow(p.shadow);
        sed.set_explode(true);
        sed.set_position(p.row, p.col);
        sed.set_height(p.height);
        sed.set_width(p.width);
        sed.show();
        if (sed.field_count() > 0) {
            script(hb, p);
            try {
                // A run may end with events still queued, hence the repeat; the limit stops a
                // screen that returns without taking any.
                for (int runs = 0; runs < 4 && hb.pending() > 0; ++runs)
                    sed.run();
            } catch (const kit::ScriptExhausted&) {
            }
        }
        sed.take_off();
    }
    // The block above has already destroyed sed while the display was open, and hb outlives both.
    // Only now is a remaining window a fault.
    kit::close_display();
    check(kit::top_window() == nullptr, "a window stayed on the screen");
    check(strnlen(small, sizeof small) < sizeof small, "variable not terminated");
    check(strnlen(phrase, sizeof phrase) < sizeof phrase, "variable not terminated");
    check(strnlen(extended, sizeof extended) < sizeof extended, "variable not terminated");
    return 0;
}
