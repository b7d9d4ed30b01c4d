// process_file's part in the selector: a file that cannot be processed is
// refused there with the reason, before any pass phrase, and the progress
// message shows a long path by its end, in code page 437.
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "crypt/process_fixture.h"
#include "kit/keys.h"

namespace {

using qtest::Bytes;
using qtest::ProcessTest;
using ::testing::ExitedWithCode;

using ProcessSelect = ProcessTest;

// Where the selector says why: the row below its name field.
constexpr int kNoticeRow = 7, kNoticeCol = 19;

std::string row_at(const kit::VScreen& s, int row, int col, int len) {
    std::string out;
    for (int c = col; c < col + len; ++c)
        out += static_cast<char>(s.at(row, c).ch);
    return out;
}

// Each name is refused in the selector with its reason; Esc then returns
// with nothing opened and no dialog shown. Permission cases run as an
// unprivileged user (nobody, when the tests run as root).
TEST_F(ProcessSelect, FilesThatCannotBeProcessedAreRefusedWithTheReason) {
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    qtest::write_bytes(path("data"), Bytes{'x'});
    qtest::write_bytes(path("readonly"), Bytes{'x'});
    qtest::write_bytes(path("unreadable"), Bytes{'x'});
    ASSERT_EQ(chmod(path("readonly").c_str(), 0444), 0);
    ASSERT_EQ(chmod(path("unreadable").c_str(), 0200), 0);
    ASSERT_EQ(symlink("data", path("link").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0666), 0);
    ASSERT_EQ(mkdir(path("left").c_str(), 0777), 0);
    qtest::write_bytes(path("left/TMP77"), Bytes{'x'});
    qtest::write_bytes(path("left/TMP77.data.whole"), Bytes{'x'});
    const bool root = geteuid() == 0;
    if (root) {
        qtest::chown_to_nobody(path("readonly"));
        qtest::chown_to_nobody(path("unreadable"));
    }
    struct Case {
        const char* name;
        const char* reason;
        bool unprivileged;
    };
    const Case cases[] = {
        {"nothere", "Not found", false},
        {"nodir/data", "Not found", false},
        {"link", "A symbolic link, not the file itself", false},
        {"fifo", "Not a plain file", false},
        {"left/TMP77", "A temporary file of a run", false},
        {"left/TMP77.data.whole", "A temporary file of a run", false},
        {"readonly", "Cannot be written", true},
        {"unreadable", "Cannot be read", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                if (c.unprivileged && root) qtest::become_nobody();
                Direction = 1;
                script().record_frames = true;
                script().text((std::string(c.name) + "\r").c_str()).key(kit::kKeyEsc);
                process_file();
                const kit::VScreen& at_esc = script().reads.back();
                const std::string reason = c.reason;
                const bool said = row_at(at_esc, kNoticeRow, kNoticeCol,
                                         static_cast<int>(reason.size())) == reason;
                bool dialog = false;
                for (const kit::VScreen& s : script().frames)
                    dialog = dialog || qtest::screen_shows(s, "Enter Password");
                std::_Exit(said && !dialog && script().pending() == 0 ? 0 : 1);
            },
            ExitedWithCode(0), "");
    }
    EXPECT_TRUE(qtest::temp_files(dir).empty());
}

// A path longer than the message's line keeps its end, where the name is:
// "Encrypting ...", the path's last 61 columns, "...". A name of the
// locale's characters shows in code page 437 (e acute is 0x82).
TEST_F(ProcessSelect, ProgressMessageShowsTheEndOfALongPath) {
    const char* old = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = old != nullptr ? old : "C";
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    std::string sub = dir;
    for (int i = 0; i < 4; ++i) {
        sub += "/a_rather_long_directory_name_" + std::to_string(i);
        ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    }
    const std::string name = sub.substr(dir.size() + 1) + "/caf\xc3\xa9.txt";
    qtest::write_bytes(sub + "/caf\xc3\xa9.txt", qtest::pattern_bytes(100));
    script().record_frames = true;
    run(1, name, "pw");
    std::setlocale(LC_CTYPE, saved.c_str());

    const std::string cells = sub + "/caf\x82.txt";
    const std::string text = "Encrypting ..." + cells.substr(cells.size() - 61) + "...";
    ASSERT_EQ(text.size(), 78u); // the screen's width less the frame
    bool shown = false;
    for (const kit::VScreen& s : script().frames)
        shown = shown || qtest::screen_shows(s, text);
    EXPECT_TRUE(shown) << text;
}

} // namespace
