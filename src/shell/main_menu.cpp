// The main menu bar, the program's one command loop, and the "Are you
// sure?" confirmation.
#include "crypt/process_file.h"
#include "kit/fields.h"
#include "kit/sed.h"
#include "settings/setup_dialog.h"
#include "shell/help_menu.h"
#include "shell/shell.h"

std::int16_t Direction = 0;

int main_menu() {
    kit::Sed sed;
    sed.add("@p[1,2]@fd2h0[Encrypt]", kit::menu_item, "Encrypt file", "1");
    sed.add("@p[1,13]@fd2h0[Decrypt]", kit::menu_item, "Decrypt file", "2");
    sed.add("@p[1,24]@fd2h0[Setup]", kit::menu_item, "Configure program", "3");
    sed.add("@p[1,67]@fd2h0[Help [F1@]]", kit::menu_item, "Get help and information", "4");
    sed.finish();
    sed.set_colours(0x1B, 0x1A, 0x70);
    sed.set_hot_colours(0x1E, 0x74);
    sed.set_border(kit::Border::Titled);
    sed.set_border_colour(0x1F);
    sed.set_title("Quillok");
    sed.set_border_features(kit::kBorderMove | kit::kBorderResize);
    sed.set_position(0, 0);
    sed.set_height(23);
    sed.set_width(78);
    sed.set_help_chapter(1);
    sed.set_explode(true);
    sed.set_mouse(true);

    for (;;) {
        sed.show();
        switch (sed.run()) {
        case 0:
            if (confirm() != 0) {
                sed.take_off();
                return 0;
            }
            break;
        case 1:
            Direction = 1;
            process_file();
            break;
        case 2:
            Direction = 0;
            process_file();
            break;
        case 3:
            setup_dialog();
            break;
        case 4:
            help_menu();
            break;
        default:
            break;
        }
    }
}

int confirm() {
    kit::Sed sed;
    sed.add("\n  Are you sure?");
    sed.add("@p[3,3]@fd2h1[ No ]", kit::menu_item, nullptr, "0");
    sed.add("@p[3,8]@fd2h1[ Yes ]", kit::menu_item, nullptr, "1");
    sed.finish();
    sed.set_colours(0x4F, 0x4F, 0x70);
    sed.set_hot_colours(0x4E, 0x74);
    sed.set_border(kit::Border::Plain);
    sed.set_border_colour(0x4F);
    sed.set_border_features(kit::kBorderMove | kit::kBorderResize);
    sed.set_position(9, 30);
    sed.set_height(5);
    sed.set_width(17);
    sed.set_shadow(true);
    sed.set_shadow_attr(0x07);
    sed.set_help_chapter(4);
    sed.set_explode(true);
    sed.set_mouse(true);
    sed.show();
    const int value = sed.run();
    sed.take_off();
    return value;
}
