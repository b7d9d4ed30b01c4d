// The main menu bar, the program's one command loop, and the "Are you
// sure?" confirmation.
#include "crypt/process_file.h"
#include "crypt/records.h"
#include "kit/fields.h"
#include "kit/palette.h"
#include "kit/sed.h"
#include "settings/setup_dialog.h"
#include "shell/help_menu.h"
#include "shell/shell.h"

// Builds the menu bar once, then loops: it shows the bar, waits for a choice and dispatches on the
// number that the chosen item was added with. The dialogs and the file work run as plain calls,
// and the bar comes back when they return. The only way out is a result of 0 followed by a Yes
// from the confirmation.
int main_menu() {
    kit::Sed sed;
    sed.add("@p[1,2]@fd2h0[Encrypt]", kit::menu_item, "Encrypt file", "1");
    sed.add("@p[1,13]@fd2h0[Decrypt]", kit::menu_item, "Decrypt file", "2");
    sed.add("@p[1,24]@fd2h0[Setup]", kit::menu_item, "Configure program", "3");
    sed.add("@p[1,67]@fd2h0[Help [F1@]]", kit::menu_item, "Get help and information", "4");
    // The bar's window casts no shadow; on a terminal of 24 rows it ends on
    // the last row shown.
    kit::ScreenSettings look = kit::dialog_look(0, 0, 23, 78, "Quillok", 1);
    look.shadow = false;
    look.fit_height = true;
    sed.apply(look);

    for (;;) {
        sed.show();
        switch (sed.run()) {
        case 0:
            // A No only breaks out of the switch, so the loop shows the bar again.
            if (confirm() != 0) {
                sed.take_off();
                return 0;
            }
            break;
        case 1:
            // process_file takes no argument and must find Direction already set: 1 to encrypt, 0
            // to decrypt.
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

// Start-up also hands this function to the file processing, so a change to its return values
// reaches further than the menu.
int confirm() {
    kit::Sed sed;
    sed.add("\n  Are you sure?");
    // No shares its 0 with Esc.
    sed.add("@p[3,3]@fd2h1[ No ]", kit::menu_item, nullptr, "0");
    sed.add("@p[3,8]@fd2h1[ Yes ]", kit::menu_item, nullptr, "1");
    sed.apply({
        .row = 9,
        .col = 30,
        .height = 5,
        .width = 17,
        .field = kit::palette::kAlert,
        .window = kit::palette::kAlert,
        .current = kit::palette::kCurrentField,
        .hot = kit::palette::kAlertHotLetter,
        .current_hot = kit::palette::kCurrentHotLetter,
        .border = kit::Border::Plain,
        .border_colour = kit::palette::kAlert,
        .features = kit::kBorderMove | kit::kBorderResize,
        .shadow = true,
        .shadow_attr = kit::palette::kDialogShadow,
        .help_chapter = 4,
    });
    sed.show();
    const int value = sed.run();
    sed.take_off();
    return value;
}
