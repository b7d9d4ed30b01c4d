// The real program in a pseudo-terminal: one whole encryption and
// decryption of a file typed into the selector's name field (the result
// checked with OpenSSL's own DES), and the decryption of a file that the
// des(1) program wrote.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "e2e/harness.h"
#include "e2e/program.h"

namespace {

namespace fs = std::filesystem;
using e2e::Key;
using e2e::PtyTerm;
using qtest::leave;
using qtest::read_file;
using qtest::write_file;

using qtest::kPhrase;
using qtest::kPhraseKey;

bool has_temp_file(const qtest::ScratchDir& dir) {
    return qtest::has_temp_file(dir.dir());
}

// A whole run from the bar (start_run) on a file of dir, where its
// temporary file goes too, until the run is over.
void run_file(PtyTerm& t, const char* item, const qtest::ScratchDir& dir, const std::string& name,
              const std::string& phrase) {
    const qtest::FileStamp before = qtest::stamp(dir.path(name));
    ASSERT_NO_FATAL_FAILURE(qtest::start_run(t, item, name, phrase));
    ASSERT_TRUE(qtest::run_over(t, dir.path(name), before, dir.dir()));
}

TEST(EncryptEndToEnd, WholeEncryptionAndDecryptionOfATypedName) {
    qtest::ProgramDir d;
    qtest::ScratchDir w{"quillok-work"};
    std::string plain;
    for (int i = 0; i < 20000; ++i)
        plain += static_cast<char>((i * 31 + 7) & 0xFF);
    write_file(w.path("letter.doc"), plain);
    fs::permissions(w.path("letter.doc"), fs::perms::owner_read | fs::perms::owner_write |
                                              fs::perms::group_read | fs::perms::others_read);
    const auto mode_before = fs::status(w.path("letter.doc")).permissions();
    const std::string phrase = kPhrase;

    e2e::PtyOptions o;
    o.cwd = w.dir();
    o.unset_env("TMP").unset_env("TMPDIR"); // the temporary file in the working directory
    PtyTerm t({d.exe}, o);
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));

    // The selector as it opens: its title, the name field current with the
    // pattern, and the directory it lists.
    t.send("e");
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::settles_at(t, 4, 33, " Select file "));
    EXPECT_TRUE(e2e::cells_are(t, 4, 17, "┌", 0x1F));
    EXPECT_TRUE(e2e::cells_are(t, 4, 33, " Select file ", 0x1F));
    EXPECT_TRUE(e2e::cells_are(t, 6, 19, "Name:", 0x1F));
    EXPECT_TRUE(e2e::cells_are(t, 6, 25, "*.*  ", 0x70));
    const std::string shown =
        w.dir().size() <= 42 ? w.dir() : "..." + w.dir().substr(w.dir().size() - 39);
    EXPECT_TRUE(e2e::cells_are(t, 8, 19, shown, 0x1F));
    EXPECT_TRUE(e2e::cells_are(t, 10, 20, "../  ", 0x1B));
    EXPECT_TRUE(e2e::cells_are(t, 11, 20, "letter.doc  ", 0x1B));
    t.send_esc();
    ASSERT_TRUE(e2e::gone(t, " Select file "));

    ASSERT_NO_FATAL_FAILURE(run_file(t, "e", w, "letter.doc", phrase));
    const std::string cipher = read_file(w.path("letter.doc"));
    EXPECT_EQ(cipher.size(), 20008u);
    // The file is overwritten, not made anew: it keeps its mode.
    EXPECT_EQ(fs::status(w.path("letter.doc")).permissions() & fs::perms::all, mode_before);
    EXPECT_FALSE(has_temp_file(w));

    // OpenSSL's DES in CBC with a zero IV, over the whole file: the plain
    // content, then the final block's filler and its count of 20000 mod 8 = 0.
    const std::string out = qtest::des_cbc_decrypt(cipher, kPhraseKey);
    EXPECT_EQ(out.substr(0, plain.size()), plain);
    EXPECT_EQ(out.back(), 0);

    ASSERT_NO_FATAL_FAILURE(run_file(t, "d", w, "letter.doc", phrase));
    EXPECT_EQ(read_file(w.path("letter.doc")), plain);
    EXPECT_FALSE(has_temp_file(w));
    leave(t);
}

TEST(EncryptEndToEnd, DecryptsWhatDes1Wrote) {
    qtest::ProgramDir d;
    qtest::ScratchDir w{"quillok-work"};
    const std::string data = std::string(QUILLOK_TEST_DATA) + "/des1/";
    fs::copy_file(data + "ct/cbc_short_secret1_20000.des", w.path("from-des1.des"));

    e2e::PtyOptions o;
    o.cwd = w.dir();
    o.set_env("TMP", w.dir()); // the temporary file beside it
    PtyTerm t({d.exe}, o);
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    ASSERT_NO_FATAL_FAILURE(run_file(t, "d", w, "from-des1.des", "Secret1"));
    EXPECT_EQ(read_file(w.path("from-des1.des")), read_file(data + "plain/20000.bin"));
    EXPECT_FALSE(has_temp_file(w));
    leave(t);
}

// Decrypt with a pass phrase that does not open the file: the numbered
// error stands straight after the confirmation, with no progress message
// and no temporary file made, and the file as it was; Ok ends the run
// with 7. A file of 8 MiB, so that a decryption judged at its end would
// have written most of it first.
TEST(EncryptEndToEnd, AWrongPassPhraseDecryptsNothing) {
    qtest::ProgramDir d;
    qtest::ScratchDir w{"quillok-work"};
    std::string plain(8u << 20, '\0');
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>((i * 131 + 3) & 0xFF);
    write_file(w.path("big.bin"), plain);
    e2e::PtyOptions o;
    o.cwd = w.dir();
    o.set_env("TMP", w.dir());
    PtyTerm t({d.exe}, o);
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    ASSERT_NO_FATAL_FAILURE(run_file(t, "e", w, "big.bin", kPhrase));
    const std::string cipher = read_file(w.path("big.bin"));
    const qtest::FileStamp before = qtest::stamp(w.path("big.bin"));

    // Under a wrong key the final block still opens about one time in 32,
    // as its filler is random: a wrong pass phrase that the file's own
    // final block refuses, as the command line's check judges it.
    std::string wrong;
    for (const char* candidate : {"wrong on", "wrong tw", "wrong th", "wrong fo", "wrong fi"}) {
        const std::string check =
            "'" + d.exe + "' -d -t -k '" + candidate + "' '" + w.path("big.bin") + "' 2>/dev/null";
        const int status = std::system(check.c_str());
        if (WIFEXITED(status) && WEXITSTATUS(status) == 4) {
            wrong = candidate;
            break;
        }
    }
    ASSERT_FALSE(wrong.empty()) << "every candidate's key opens the final block";
    ASSERT_NO_FATAL_FAILURE(qtest::start_run(t, "d", "big.bin", wrong));
    ASSERT_TRUE(e2e::settles_on(t, "Decryption error!")) << t.dump();
    EXPECT_FALSE(t.has_text("Decrypting")) << t.dump();
    EXPECT_FALSE(has_temp_file(w));
    EXPECT_EQ(qtest::stamp(w.path("big.bin")), before);
    t.key(Key::Enter);
    ASSERT_TRUE(e2e::exits_with(t, 7));
    EXPECT_EQ(read_file(w.path("big.bin")), cipher);
    EXPECT_FALSE(has_temp_file(w));
}

// A long run shows its progress: the message as given, and beneath it a
// bar and a percentage that move while the file is processed.
TEST(EncryptEndToEnd, ProgressOfALongRunMoves) {
    qtest::ProgramDir d;
    qtest::ScratchDir w{"quillok-work"};
    std::string big(48u << 20, '\0');
    for (std::size_t i = 0; i < big.size(); i += 4096)
        big[i] = static_cast<char>(i >> 12);
    write_file(w.path("big.dat"), big);
    e2e::PtyOptions o;
    o.cwd = w.dir();
    o.set_env("TMP", w.dir()).unset_env("TMPDIR");
    PtyTerm t({d.exe}, o);
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    const qtest::FileStamp before = qtest::stamp(w.path("big.dat"));
    ASSERT_NO_FATAL_FAILURE(qtest::start_run(t, "e", "big.dat", "pw"));

    const std::string text = "Encrypting " + w.path("big.dat") + "...";
    ASSERT_TRUE(e2e::shows(t, text));
    const auto at = t.find_text(text);
    ASSERT_TRUE(at.has_value());
    EXPECT_TRUE(e2e::attrs_are(t, at->first, at->second, static_cast<int>(text.size()), 0x1B));
    // The bar stands two rows below the text, ending in the percentage.
    const int bar_row = at->first + 2, pct_col = at->second + static_cast<int>(text.size()) - 5;
    std::set<std::string> seen;
    const bool moved = t.wait_for(
        [&] {
            const std::string pct = t.text_at(bar_row, pct_col, 5);
            if (pct.find('%') != std::string::npos) seen.insert(pct);
            return seen.size() >= 3;
        },
        30000);
    EXPECT_TRUE(moved) << t.dump();
    // Filled from the left: its first cell once the run is a cell's width
    // on, which three percentages need not be on a slow machine.
    EXPECT_TRUE(t.wait_for([&] { return t.text_at(bar_row, at->second, 1) == "\u2588"; }, 30000))
        << t.dump();
    ASSERT_TRUE(qtest::run_over(t, w.path("big.dat"), before, w.dir(), 60000));
    EXPECT_EQ(fs::file_size(w.path("big.dat")), big.size() + 8);
    EXPECT_FALSE(has_temp_file(w));
    leave(t);
}

} // namespace
