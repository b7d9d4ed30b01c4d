// process_file where it returns: every way of leaving early touches
// nothing, and whole runs encrypt and decrypt in place, through the
// temporary file, leaving the file with its mode and no temporary file.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "crypt/process_fixture.h"
#include "kit/keys.h"

namespace {

using qtest::Bytes;
using qtest::ProcessTest;

struct FileState {
    Bytes content;
    ino_t inode;
    timespec mtime;
    unsigned mode;
};

FileState state_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return {qtest::read_bytes(path), st.st_ino, st.st_mtim, st.st_mode & 07777u};
}

void expect_same(const FileState& a, const FileState& b) {
    EXPECT_EQ(a.content, b.content);
    EXPECT_EQ(a.inode, b.inode);
    EXPECT_EQ(a.mtime.tv_sec, b.mtime.tv_sec);
    EXPECT_EQ(a.mtime.tv_nsec, b.mtime.tv_nsec);
    EXPECT_EQ(a.mode, b.mode);
}

using ProcessFile = ProcessTest;

// Cancel, Abort, Esc, two different entries and No: back to the menu with
// the file as it was, no temporary file, and nothing typed kept. A dialog
// that should not have opened would run out of input and fail the case.
TEST_F(ProcessFile, LeavingEarlyTouchesNothing) {
    struct Case {
        const char* what;
        std::string input; // the whole run's keys
    };
    const std::string pick = "\b\b\bdata.txt\r";
    const Case cases[] = {
        {"Esc in the file selector", "\x1b"},
        {"Cancel in the file selector", "\t\tc\r"}, // the list, OK, Cancel by its hot letter
        {"Abort in Enter Password", pick + "secret\ra\r"},
        {"Esc in Enter Password", pick + "secret\x1b"},
        {"Abort in Verify Password", pick + "secret\r\rsecret\ra\r"},
        {"Esc in Verify Password", pick + "secret\r\rsec\x1b"},
        {"two different entries", pick + "secret\r\rsecreT\r\r"},
        {"entries of different length", pick + "secret\r\rsecret1\r\r"},
        {"one entry empty", pick + "\r\rsecret\r\r"},
        {"No", pick + "secret\r\rsecret\r\r\r"},
        {"Esc at the confirmation", pick + "secret\r\rsecret\r\r\x1b"},
    };
    qtest::write_bytes(path("data.txt"), qtest::pattern_bytes(1000));
    ASSERT_EQ(chmod(path("data.txt").c_str(), 0644), 0);
    const FileState before = state_of(path("data.txt"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int direction : {1, 0}) {
            Direction = static_cast<std::int16_t>(direction);
            script().text(c.input.c_str());
            EXPECT_EQ(process_file(), 0);
            EXPECT_EQ(script().pending(), 0u);
            expect_same(state_of(path("data.txt")), before);
            EXPECT_TRUE(qtest::temp_files(dir).empty());
            EXPECT_TRUE(qtest::all_zero(PassPhrase, sizeof PassPhrase));
            EXPECT_TRUE(qtest::all_zero(VerifyPhrase, sizeof VerifyPhrase));
        }
    }
}

// Encryption then decryption with the same pass phrase and settings gives
// the content back; the encrypted length is the next multiple of 8 above
// the plain one; each result is a file created anew for its owner alone.
TEST_F(ProcessFile, RoundTrip) {
    struct Case {
        std::int16_t enc_type, key_length;
        std::size_t size;
        std::string phrase;
    };
    const Case cases[] = {
        {0, 0, 0, "secret"},
        {0, 0, 1, "a"},
        {0, 0, 7, "12345678"},
        {1, 0, 8, "ecb"},
        {0, 1, 9, "an extended pass phrase, longer than eight"},
        {1, 1, 8191, std::string(1000, 'x')},
        {0, 0, 8192, "~ !"},
        {1, 0, 8193, "chunks"},
        {0, 1, 3 * 8192 + 5, "several chunks"},
        {0, 0, 100, ""}, // two empty entries are equal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("EncType " + std::to_string(c.enc_type) + " KeyLength " +
                     std::to_string(c.key_length) + " size " + std::to_string(c.size));
        ConfigRecord.EncType = c.enc_type;
        ConfigRecord.KeyLength = c.key_length;
        const Bytes plain = qtest::pattern_bytes(c.size, static_cast<unsigned>(c.size));
        const std::string file = path("file.bin");
        qtest::write_bytes(file, plain);
        ASSERT_EQ(chmod(file.c_str(), 0664), 0);

        run(1, "file.bin", c.phrase);
        const Bytes cipher = qtest::read_bytes(file);
        EXPECT_EQ(cipher.size(), 8 * (c.size / 8 + 1));
        // (A block or more, so that a chance equality of a few bytes does
        // not look like a failure.)
        if (c.size >= 8) {
            EXPECT_NE(Bytes(cipher.begin(), cipher.begin() + static_cast<long>(c.size)), plain)
                << "not encrypted";
        }
        EXPECT_EQ(qtest::mode_of(file), 0664u) << "overwritten, not made anew";
        EXPECT_TRUE(qtest::temp_files(dir).empty());
        EXPECT_TRUE(qtest::all_zero(PassPhrase, sizeof PassPhrase));
        EXPECT_TRUE(qtest::all_zero(VerifyPhrase, sizeof VerifyPhrase));

        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
        run(0, "file.bin", c.phrase);
        EXPECT_EQ(qtest::read_bytes(file), plain);
        EXPECT_EQ(qtest::mode_of(file), 0644u);
        EXPECT_TRUE(qtest::temp_files(dir).empty());
        EXPECT_EQ(script().pending(), 0u);
    }
}

// The temporary file is made in TMP's directory when TMP names one, and
// copied back from there; none is left in either place.
TEST_F(ProcessFile, TemporaryDirectoryOfTmp) {
    const std::string tmp = path("tmpdir");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    qtest::write_bytes(path("f"), qtest::pattern_bytes(20000));
    for (const std::string& value :
         {tmp, std::string("tmpdir"), std::string("missing"), std::string("f"), std::string("")}) {
        SCOPED_TRACE("TMP=" + value);
        setenv("TMP", value.c_str(), 1);
        run(1, "f", "pw");
        run(0, "f", "pw");
        EXPECT_EQ(qtest::read_bytes(path("f")), qtest::pattern_bytes(20000));
        EXPECT_TRUE(qtest::temp_files(dir).empty());
        EXPECT_TRUE(qtest::temp_files(tmp).empty());
    }
}

// The progress message names the file, with the bar beneath it; it is gone
// when process_file returns. Pop-ups have the shadow of the selector.
TEST_F(ProcessFile, ProgressMessage) {
    script().record_frames = true;
    qtest::write_bytes(path("f"), qtest::pattern_bytes(3 * 8192));
    for (int direction : {1, 0}) {
        script().frames.clear();
        run(static_cast<std::int16_t>(direction), "f", "pw");
        const std::string text =
            std::string(direction == 1 ? "Encrypting " : "Decrypting ") + path("f") + "...";
        std::vector<std::string> shown;
        for (const kit::VScreen& s : script().frames)
            if (qtest::screen_shows(s, text))
                shown.push_back(qtest::screen_shows(s, "100%") ? "100%" : "");
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), "100%"); // the copy back ends the bar
        EXPECT_FALSE(qtest::screen_shows(script().frames.back(), text));
    }
    EXPECT_EQ(kit::popup_shadow(), 0x08);
}

// The selector's dark shadow falls on every pop-up after it, even when the
// selector was left at once; before it, pop-ups have none.
TEST_F(ProcessFile, PopUpsAfterTheSelectorHaveItsShadow) {
    // A message at row 10, column 20: its shadow is column 26 and row 15.
    const auto shadow_cells = [this] {
        script().record_frames = true;
        script().reads.clear();
        script().key(kit::kKeyEnter);
        kit::message("Note", 10, 20, -1, -1, 0x4F, kit::Border::Plain);
        const kit::VScreen& s = script().reads.back();
        return std::vector<int>{s.at(11, 26).attr, s.at(15, 21).attr};
    };
    kit::set_popup_shadow(-1);
    EXPECT_EQ(shadow_cells(), (std::vector<int>{0x07, 0x07}));
    Direction = 1;
    script().key(kit::kKeyEsc);
    process_file();
    EXPECT_EQ(shadow_cells(), (std::vector<int>{0x08, 0x08}));
}

} // namespace
