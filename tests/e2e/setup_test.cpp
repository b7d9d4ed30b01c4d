// The real program in a pseudo-terminal: the setup dialog's choice kept in
// the settings file and used by the next encryption (decrypted here with the
// openssl tool), and the Help menu with the About screen and "Get help".
// DES_string_to_key is deprecated, and still the one way to the key of an
// extended pass phrase.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>

#include <openssl/des.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "e2e/harness.h"
#include "e2e/program.h"

namespace {

namespace fs = std::filesystem;
using e2e::Key;
using e2e::PtyTerm;
using qtest::in_dir;
using qtest::leave;
using qtest::read_file;
using qtest::write_file;

// The key that an extended pass phrase becomes, as hex for the openssl tool.
std::string extended_key_hex(const std::string& phrase) {
    DES_cblock key;
    DES_string_to_key(phrase.c_str(), &key);
    std::string hex;
    char buf[3];
    for (unsigned char b : key) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    return hex;
}

// Types a pass phrase into the open dialog and keeps it.
void give_phrase(PtyTerm& t, const char* title, const std::string& phrase) {
    ASSERT_TRUE(e2e::shows(t, title));
    t.send(phrase);
    t.key(Key::Enter); // on to Keep
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::gone(t, title));
}

TEST(SetupEndToEnd, KeptChoiceOfEcbAndLongKeysDrivesTheNextEncryption) {
    qtest::ProgramDir d;
    // Two equal blocks, then five bytes for the final block.
    const std::string plain = "SAMEBLK!SAMEBLK!tail5";
    const std::string phrase = "far more than eight characters";
    write_file(d.path("plain.bin"), plain);

    PtyTerm t({d.exe}, in_dir(d));
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    t.send("s");
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::settles_at(t, 18, 18, "Use CBC Encryption"));
    ASSERT_TRUE(e2e::settles_at(t, 6, 31, "Configure Program")); // past the opening effect
    EXPECT_TRUE(e2e::cells_are(t, 6, 31, "Configure Program", 0x1F));
    EXPECT_TRUE(e2e::cells_are(t, 8, 24, "[√]", 0x70)); // CBC, current
    EXPECT_TRUE(e2e::cells_are(t, 9, 24, "[ ]", 0x1B));
    EXPECT_TRUE(e2e::cells_are(t, 18, 18, "Use CBC Encryption", 0x1F));
    EXPECT_TRUE(e2e::cells_are(t, 8, 28, "Cipher Block Chaining (CBC)", 0x1A));

    t.key(Key::Down);
    t.send(" "); // ECB
    ASSERT_TRUE(e2e::settles(
        t, [&] { return t.cell_cp437(9, 25) == 0xFB; }, "ECB marked"));
    EXPECT_TRUE(e2e::cells_are(t, 8, 24, "[ ]", 0x1B));
    t.key(Key::Down, 2);
    ASSERT_TRUE(e2e::settles_at(t, 18, 18, "Use long encryption keys"));
    t.send(" ");
    ASSERT_TRUE(e2e::settles(
        t, [&] { return t.cell_cp437(12, 20) == 0xFB; }, "long marked"));
    EXPECT_EQ(t.cell_cp437(11, 20), ' ');
    t.send("k");
    ASSERT_TRUE(e2e::shows_at(t, 18, 18, "Keep changes"));
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::gone(t, "Configure Program"));
    EXPECT_EQ(read_file(d.path("quillok.cfg")), std::string("\1\0\1\0\0\0\0\0\0\0", 10));

    // Encrypt plain.bin: the selector's name field holds the pattern first.
    t.send("e");
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::shows(t, "Select file"));
    t.key(Key::End);
    t.key(Key::Backspace, 3);
    t.send("plain.bin");
    t.key(Key::Enter);
    give_phrase(t, "Enter Password", phrase);
    give_phrase(t, "Verify Password", phrase);
    ASSERT_TRUE(e2e::shows(t, "Are you sure?"));
    const qtest::FileStamp before = qtest::stamp(d.path("plain.bin"));
    t.send("y");
    t.key(Key::Enter);
    ASSERT_TRUE(qtest::run_over(t, d.path("plain.bin"), before, d.dir));
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    leave(t);

    // ECB: equal blocks give equal ciphertext blocks.
    const std::string cipher = read_file(d.path("plain.bin"));
    ASSERT_EQ(cipher.size(), 24u);
    EXPECT_EQ(cipher.substr(0, 8), cipher.substr(8, 8));
    EXPECT_NE(cipher.substr(0, 8), plain.substr(0, 8));

    // Decrypted with the extended key by the openssl tool; the final block
    // counts its 5 data bytes.
    const std::string out = d.path("decrypted.bin");
    const std::string cmd =
        "openssl enc -d -des-ecb -nopad -provider legacy -provider default -K " +
        extended_key_hex(phrase) + " -in '" + d.path("plain.bin") + "' -out '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string decrypted = read_file(out);
    ASSERT_EQ(decrypted.size(), 24u);
    EXPECT_EQ(decrypted.substr(0, plain.size()), plain);
    EXPECT_EQ(decrypted[23], 5);
}

TEST(SetupEndToEnd, HelpMenuAboutAndGetHelp) {
    qtest::ProgramDir d;
    PtyTerm t({d.exe}, in_dir(d));
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    t.send("h");
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::settles_at(t, 4, 56, "About this program"));
    EXPECT_TRUE(e2e::cells_are(t, 4, 56, "A", 0x74));
    EXPECT_TRUE(e2e::cells_are(t, 4, 57, "bout this program   ", 0x70));
    EXPECT_TRUE(e2e::cells_are(t, 5, 56, "G", 0x1E));
    EXPECT_TRUE(e2e::cells_are(t, 5, 57, "et help" + std::string(13, ' '), 0x1B));
    EXPECT_TRUE(e2e::cells_are(t, 3, 55, "┌─", 0x1F));

    // About, then Ok.
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::settles_at(t, 19, 38, "Ok"));
    EXPECT_TRUE(e2e::cells_are(t, 6, 29, "Quillok", 0x1B));
    EXPECT_TRUE(e2e::cells_are(t, 7, 29, "───────", 0x1B));
    EXPECT_TRUE(e2e::cells_are(
        t, 9, 4, "   This program was written as an easy way to protect important files", 0x1B));
    EXPECT_TRUE(e2e::cells_are(t, 17, 4, "   encrypted/decrypted.", 0x1B));
    EXPECT_TRUE(e2e::cells_are(t, 19, 38, "Ok", 0x70));
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::settles_without(t, "This program was written"));
    EXPECT_TRUE(e2e::cells_are(t, 4, 57, "bout this program   ", 0x70));

    // Get help: the main menu's general help, then the Help menu again.
    t.send("g");
    ASSERT_TRUE(e2e::settles(
        t, [&] { return t.cell_attr(5, 57) == 0x70; }, "Get help highlighted"));
    EXPECT_FALSE(t.has_text("Quillok main menu"));
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::settles_on(t, "Quillok main menu"));
    t.send_esc();
    ASSERT_TRUE(e2e::settles_without(t, "Quillok main menu"));
    EXPECT_TRUE(e2e::cells_are(t, 5, 57, "et help", 0x70));

    // Esc returns to the bar, its highlight still on Help.
    t.send_esc();
    ASSERT_TRUE(e2e::settles_without(t, "About this program"));
    EXPECT_TRUE(e2e::cells_are(t, 2, 68, "H", 0x74));
    leave(t);
}

} // namespace
