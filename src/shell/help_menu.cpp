// The Help menu below the bar's Help item, and the About screen. Neither
// carries a help chapter; "Get help" shows the main menu's general help.
#include "shell/help_menu.h"

#include <cstdint>

#include "kit/fields.h"
#include "kit/palette.h"
#include "kit/sed.h"

namespace {

// The settings that the Help menu and the About screen share; neither
// carries a help chapter.
constexpr kit::ScreenSettings kPopup = {
    .field = kit::palette::kDialogField,
    .current = kit::palette::kCurrentField,
    .hot = kit::palette::kHotLetter,
    .current_hot = kit::palette::kCurrentHotLetter,
    .border = kit::Border::Plain,
    .border_colour = kit::palette::kDialogBorder,
    .features = kit::kBorderMove | kit::kBorderResize,
    .shadow = true,
    .shadow_attr = kit::palette::kDialogShadow,
    .help_chapter = 0,
};

kit::ScreenSettings popup_at(int row, int col, int height, int width, std::uint8_t window) {
    kit::ScreenSettings s = kPopup;
    s.row = row;
    s.col = col;
    s.height = height;
    s.width = width;
    s.window = window;
    return s;
}

} // namespace

int help_menu() {
    kit::Sed sed;
    sed.add("@p[0,0]@fd2h0[About this program   ]", kit::menu_item,
            "Information about this program", "1");
    sed.add("@p[1,0]@fd2h0[Get help@[13, ]]", kit::menu_item, "Get help on this program", "2");
    sed.apply(popup_at(3, 55, 2, 21, kit::palette::kDialogWindow));

    for (;;) {
        sed.show();
        switch (sed.run()) {
        case 0:
            sed.take_off();
            return 0;
        case 1:
            about_screen();
            break;
        // The general help screen of the main menu, so that help can be
        // found without knowing F1.
        case 2:
            kit::request_help(1, 0);
            break;
        default:
            break;
        }
    }
}

int about_screen() {
    kit::Sed sed;
    sed.add("\n@[25, ]Quillok\n@[25, ]@[7,\304]\n\n");
    sed.add("   This program was written as an easy way to protect important files\n"
            "   on your system from prying eyes.\n\n");
    sed.add("   Quillok is a full implementation of the NBS Data Encryption Standard,\n"
            "   and is fully compatible with the des(1) program found on many Unix\n"
            "   systems.  Quillok supports CBC (Cipher Block Chaining) and ECB\n");
    sed.add("   (Electronic Code Book) encryption, and can support keys up to 1024\n"
            "   characters for added security.  Both text and binary files may be\n"
            "   encrypted/decrypted.");
    sed.add("@p[14,34]@f[Ok]", kit::button);
    sed.apply(popup_at(4, 3, 15, 72, kit::palette::kTextWindow));

    sed.show();
    const int value = sed.run();
    sed.take_off();
    return value;
}
