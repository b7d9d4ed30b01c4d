// The "Enter Password" and "Verify Password" dialogs: one hidden-entry
// field, Keep and Abort, in a small titled window over the menu.
#include "crypt/password.h"

#include "crypt/records.h"
#include "kit/fields.h"
#include "kit/palette.h"
#include "kit/sed.h"
#include "settings/config.h"

namespace {

// What tells the two dialogs apart.
struct Dialog {
    const char* short_field;    // KeyLength 0: 8 bytes
    const char* extended_field; // otherwise: 1000 characters through 8 columns
    kit::Var phrase;            // the field's variable
    const char* abort_item;
    const char* title;
    int width;
    std::int16_t help_chapter;
};

int run_dialog(const Dialog& d) {
    kit::Sed sed;
    sed.add("\n Key\n\n\n\n\n\n@a[0x1e]\n@a[0x00]");
    sed.add(ConfigRecord.KeyLength == 0 ? d.short_field : d.extended_field, d.phrase,
            kit::hidden_entry);
    sed.add("@p[3,1]@fd2h0[Keep]", kit::menu_item, nullptr, "1");
    sed.add(d.abort_item, kit::menu_item, nullptr, "0");
    sed.apply(kit::dialog_look(9, 30, 5, d.width, d.title, d.help_chapter));
    sed.show();
    const int value = sed.run();
    sed.take_off();
    return value;
}

} // namespace

int enter_password() {
    return run_dialog({
        .short_field = "@p[1,5]@f[[@[8,#]@]]",
        .extended_field = "@p[1,5][@fw8[@[1000,#]]]",
        .phrase = kit::var(PassPhrase),
        .abort_item = "@p[3,10]@fd2h0[Abort]",
        .title = "Enter Password",
        .width = 16,
        .help_chapter = 2,
    });
}

int verify_password() {
    return run_dialog({
        .short_field = "@p[1,6]@f[[@[8,#]@]]",
        .extended_field = "@p[1,6][@fw8[@[1000,#]]]",
        .phrase = kit::var(VerifyPhrase),
        .abort_item = "@p[3,11]@fd2h0[Abort]",
        .title = "Verify Password",
        .width = 17,
        .help_chapter = 3,
    });
}
