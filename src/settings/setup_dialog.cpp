// The "Configure Program" dialog: two groups of choice members bound to the
// settings, and Keep or Abort. The members write the settings as the screen
// ends however it ends, so leaving without Keep puts the saved values back.
#include "settings/setup_dialog.h"

#include <cstdint>

#include "kit/fields.h"
#include "kit/palette.h"
#include "kit/sed.h"
#include "settings/choice.h"
#include "settings/config.h"

int setup_dialog() {
    // Saved whole: a value other than 0 or 1 from the file survives an Abort.
    const std::int16_t saved_enc_type = ConfigRecord.EncType;
    const std::int16_t saved_key_length = ConfigRecord.KeyLength;
    // The variables of the CBC and short members; read by nothing afterwards.
    std::int16_t cbc = saved_enc_type == 0 ? 1 : 0;
    std::int16_t short_keys = saved_key_length == 0 ? 1 : 0;

    kit::Sed sed;
    sed.add("\n@[10, ]Cipher Block Chaining (CBC)\n@[10, ]Electronic Code Book  (ECB)");
    sed.add("\n@a[0x17]@[43,\304]@a[0x00]\n     Standard passwords (up to 8 chars)\n"
            "     Extended passwords (up to 1024 chars)");
    sed.add("\n@a[0x17]@[43,\304]@a[0x00]\n@a[0x1e]  Press [Space] in empty field to toggle.");
    sed.add("\n@a[0x17]@[43,\304]@a[0x00]");
    sed.add("@p[1,6]@f{EncType}d[[#@]]", kit::var(cbc), choice_funcs, "Use CBC Encryption");
    sed.add("@p[2,6]@f{EncType}d[[#@]]", kit::var(ConfigRecord.EncType), choice_funcs,
            "Use ECB Encryption");
    sed.add("@p[4,1]@f{KeyLength}d[[#@]]", kit::var(short_keys), choice_funcs,
            "Use short encryption keys");
    sed.add("@p[5,1]@f{KeyLength}d[[#@]]", kit::var(ConfigRecord.KeyLength), choice_funcs,
            "Use long encryption keys");
    sed.add("@p[9,7]@fd2h0[Keep]", kit::menu_item, "Keep changes", "1");
    sed.add("@p[9,31]@fd2h0[Abort]", kit::menu_item, "Abort changes", "0");
    sed.apply(kit::dialog_look(6, 17, 11, 43, "Configure Program", 5));

    sed.show();
    if (sed.run() == 1) {
        // Written while the dialog is still up: a failure ends the run with
        // the dialog beneath the error's pop-up.
        config_save();
        sed.take_off();
        return 1;
    }
    sed.take_off();
    ConfigRecord.EncType = saved_enc_type;
    ConfigRecord.KeyLength = saved_key_length;
    return 0;
}
