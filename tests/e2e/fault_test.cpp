// Faults during the in-place encryption of a file, through the real program
// in a pseudo-terminal: signals, a file-size limit that makes writes fail,
// a missing or unwritable TMP, a read-only file and a directory where the
// file should be, each at the stage where it can strike. In every case the
// user's data exists somewhere whole: the original untouched, the whole
// result in the file, or the whole result in the temporary file, whose path
// the run names on stderr (SIGKILL cannot be caught: the newest TMP<n>).
//
// The stages are reached exactly: the program runs under strace, which
// stops it (SIGSTOP) right after a given system call on the selected file:
// the third read of the transform, the delete before the copy back, the
// third write of the copy back. While it is stopped the test checks the
// stage on the disk, makes the fault happen and lets it go on.
//
// The program runs without privileges (as user nobody when the tests run as
// root), so that permissions count; but for the file-size limit, which the
// test lowers while it runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/program.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using e2e::Key;
using e2e::PtyTerm;
using qtest::read_file;
using qtest::write_file;

// The pass phrase and its short key: each character with bit 7 set or
// cleared so that its count of set bits is odd, a zero byte (0x80) after
// it. The des(1) files of tests/data/des1 made with "Secret1" decrypt
// with this key.
constexpr char kPhrase[] = "Secret1";
constexpr unsigned char kPhraseKey[8] = {0xD3, 0xE5, 0xE3, 0xF2, 0xE5, 0xF4, 0x31, 0x80};
constexpr std::size_t kPlainSize = 1024 * 1024 + 3;
constexpr std::size_t kResultSize = (kPlainSize / 8 + 1) * 8;
constexpr int kChunk = 8192;
constexpr long kFileSizeLimit = 4096; // below the result, above a line on stderr

enum class Stage {
    Start,     // steps 6-8: the file is opened and the temporary file made
    Transform, // the result goes into the temporary file
    Deleted,   // the selected file has just been deleted
    CopyBack,  // the result is being copied into the new file
};

enum class Event {
    Sigint,
    Sigterm,
    Sighup,
    Sigkill,
    FileSizeLimit, // RLIMIT_FSIZE: writes beyond it fail
    MissingTmp,    // TMP names nothing (at the start), or is removed with the temporary file
    UnwritableTmp,
    ReadOnlyFile, // the selected file is read-only, or a read-only file stands in its place
    Directory,    // a directory stands where the selected file is
};

// What is on the disk afterwards.
enum class Disk {
    Original,               // the file untouched, no temporary file
    OriginalAndPartialTemp, // the file untouched, part of the result in a temporary file
    ResultInFile,           // the whole result in the file, no temporary file
    ResultInTemp,           // the file gone, partial or a directory; the whole result in TMP<n>
    DirectoryAndNoTemp,     // the directory still where the file was, no temporary file
};

struct Case {
    Stage stage;
    Event event;
    int status;          // exit status (128 + signal for a death by signal)
    const char* message; // the fatal error's pop-up, or nullptr
    bool note;           // a line on stderr names the temporary file
    Disk disk;
};

constexpr const char* kInput = " Cannot open input file!";
constexpr const char* kOutput = " Cannot open output file!";
constexpr const char* kWrite = " Write error!";

// clang-format off
constexpr Case kCases[] = {
    {Stage::Start,     Event::MissingTmp,    0,   nullptr, false, Disk::ResultInFile},
    {Stage::Start,     Event::UnwritableTmp, 4,   kOutput, false, Disk::Original},
    {Stage::Start,     Event::ReadOnlyFile,  3,   kInput,  false, Disk::Original},
    {Stage::Start,     Event::Directory,     3,   kInput,  false, Disk::DirectoryAndNoTemp},

    {Stage::Transform, Event::Sigint,        130, nullptr, false, Disk::Original},
    {Stage::Transform, Event::Sigterm,       143, nullptr, false, Disk::Original},
    {Stage::Transform, Event::Sighup,        129, nullptr, false, Disk::Original},
    {Stage::Transform, Event::Sigkill,       137, nullptr, false, Disk::OriginalAndPartialTemp},
    {Stage::Transform, Event::FileSizeLimit, 6,   kWrite,  false, Disk::Original},
    {Stage::Transform, Event::MissingTmp,    3,   kInput,  false, Disk::Original},
    {Stage::Transform, Event::Directory,     4,   kOutput, true,  Disk::ResultInTemp},

    {Stage::Deleted,   Event::Sigint,        130, nullptr, false, Disk::ResultInFile},
    {Stage::Deleted,   Event::Sigterm,       143, nullptr, false, Disk::ResultInFile},
    {Stage::Deleted,   Event::Sighup,        129, nullptr, false, Disk::ResultInFile},
    {Stage::Deleted,   Event::Sigkill,       137, nullptr, false, Disk::ResultInTemp},
    {Stage::Deleted,   Event::FileSizeLimit, 6,   kWrite,  true,  Disk::ResultInTemp},
    {Stage::Deleted,   Event::ReadOnlyFile,  4,   kOutput, true,  Disk::ResultInTemp},
    {Stage::Deleted,   Event::Directory,     4,   kOutput, true,  Disk::ResultInTemp},

    {Stage::CopyBack,  Event::Sigint,        130, nullptr, false, Disk::ResultInFile},
    {Stage::CopyBack,  Event::Sigterm,       143, nullptr, false, Disk::ResultInFile},
    {Stage::CopyBack,  Event::Sighup,        129, nullptr, false, Disk::ResultInFile},
    {Stage::CopyBack,  Event::Sigkill,       137, nullptr, false, Disk::ResultInTemp},
    {Stage::CopyBack,  Event::FileSizeLimit, 6,   kWrite,  true,  Disk::ResultInTemp},
};
// clang-format on

const char* stage_name(Stage s) {
    constexpr const char* kNames[] = {"Start", "Transform", "Deleted", "CopyBack"};
    return kNames[static_cast<int>(s)];
}

const char* event_name(Event e) {
    constexpr const char* kNames[] = {"Sigint",        "Sigterm",       "Sighup",
                                      "Sigkill",       "FileSizeLimit", "MissingTmp",
                                      "UnwritableTmp", "ReadOnlyFile",  "Directory"};
    return kNames[static_cast<int>(e)];
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << stage_name(c.stage) << " x " << event_name(c.event);
}

int signal_of(Event e) {
    switch (e) {
    case Event::Sigint:
        return SIGINT;
    case Event::Sigterm:
        return SIGTERM;
    case Event::Sighup:
        return SIGHUP;
    case Event::Sigkill:
        return SIGKILL;
    default:
        return 0;
    }
}

std::string plain_text() {
    std::string s(kPlainSize, '\0');
    std::uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// The default settings: CBC with a zero IV and the short key.
std::string decrypt(const std::string& cipher) {
    if (cipher.empty() || cipher.size() % 8 != 0) return "(not whole blocks)";
    std::string out = qtest::des_cbc_decrypt(cipher, kPhraseKey);
    const auto count = static_cast<unsigned char>(out.back());
    if (count > 7) return "(bad final block)";
    out.resize(out.size() - 8 + count);
    return out;
}

// Whether the file holds the whole encryption of the plain text.
::testing::AssertionResult whole_result(const std::string& path, const std::string& plain) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return ::testing::AssertionFailure() << path << " is no file";
    const std::string cipher = read_file(path);
    if (cipher.size() != kResultSize)
        return ::testing::AssertionFailure()
               << path << " holds " << cipher.size() << " bytes, the result " << kResultSize;
    if (decrypt(cipher) != plain)
        return ::testing::AssertionFailure() << path << " does not decrypt to the original";
    return ::testing::AssertionSuccess();
}

// The one child of strace: the program.
pid_t traced_child(pid_t tracer) {
    std::ifstream in("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) +
                     "/children");
    pid_t child = -1;
    in >> child;
    return child;
}

bool wait_until(const std::function<bool()>& pred, int timeout_ms = e2e::kDefaultTimeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class FaultInjection : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        // strace names the file as the program does: by its real path, as
        // the scratch directory's is.
        file = work + "/letter.doc";
        tmp = work + "/tmp";
        fs::create_directory(tmp);
        plain = plain_text();
        write_file(file, plain);
        for (const std::string& p : {work, tmp, file})
            qtest::chown_to_nobody(p);
    }

    // The temporary files in TMP and in the working directory.
    std::vector<std::string> temp_files() const {
        std::vector<std::string> found;
        for (const std::string& dir : {tmp, work}) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(dir, ec))
                if (e.path().filename().string().starts_with("TMP")) found.push_back(e.path());
        }
        return found;
    }

    qtest::ProgramDir program;
    qtest::ScratchDir scratch{"quillok-fault"};
    std::string work = scratch.dir(), file, tmp, plain;
};

// The command: the program (without privileges when `as_nobody`), under strace when
// it is to stop at a stage: right after the `when`-th call of `syscall` on
// the selected file. strace notes the stop in its log.
std::vector<std::string> command(const std::string& exe, const std::string& file, Stage stage,
                                 const std::string& log, bool as_nobody) {
    std::vector<std::string> argv;
    const char* syscall = nullptr;
    int when = 1;
    switch (stage) {
    case Stage::Start:
        break;
    case Stage::Transform:
        syscall = "read";
        when = 3;
        break;
    case Stage::Deleted:
        syscall = "unlink";
        break;
    case Stage::CopyBack:
        syscall = "write";
        when = 3;
        break;
    }
    if (syscall != nullptr)
        argv = {"strace",
                "-o",
                log,
                "-P",
                file,
                "-e",
                std::string("trace=") + syscall,
                "-e",
                std::string("inject=") + syscall + ":signal=STOP:when=" + std::to_string(when)};
    const std::vector<std::string> program =
        as_nobody ? qtest::as_nobody({exe}) : std::vector<std::string>{exe};
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
}

// Whole files are compared without printing them.
::testing::AssertionResult holds(const std::string& path, const std::string& content) {
    const std::string found = read_file(path);
    if (found == content) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " holds " << found.size() << " bytes, not the "
                                         << content.size() << " expected";
}

TEST_P(FaultInjection, DataStaysWholeAndTheTerminalComesBack) {
    const Case& c = GetParam();
    e2e::PtyOptions o;
    o.cwd = work;
    o.stderr_path = program.path("stderr.txt");
    o.set_env("TMP", tmp);
    // LeakSanitizer cannot work in a traced process.
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.set_env("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0");

    if (c.stage == Stage::Start && c.event == Event::MissingTmp) o.set_env("TMP", work + "/none");
    if (c.stage == Stage::Start && c.event == Event::UnwritableTmp) {
        ASSERT_EQ(chmod(tmp.c_str(), 0555), 0);
    }
    if (c.stage == Stage::Start && c.event == Event::ReadOnlyFile) {
        ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    }
    const std::string log = program.path("strace.log");
    // Only a process of the same user may have its file-size limit lowered
    // (without CAP_SYS_RESOURCE, which containers often lack).
    PtyTerm t(command(program.exe, file, c.stage, log, c.event != Event::FileSizeLimit), o);
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    ASSERT_NO_FATAL_FAILURE(qtest::start_run(t, "e", "letter.doc", kPhrase, [&] {
        if (c.stage == Stage::Start && c.event == Event::Directory) {
            // Between the choice and the opening, a directory takes the file's place.
            fs::remove(file);
            fs::create_directory(file);
        }
    }));

    if (c.stage != Stage::Start) {
        // Stopped at the stage: see that it is the one meant, then the fault.
        const pid_t pid = traced_child(t.pid());
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_until([&] {
            return read_file(log).find("--- stopped by SIGSTOP ---") != std::string::npos;
        })) << "the program did not stop at the stage\n"
            << t.dump();
        std::error_code ec;
        switch (c.stage) {
        case Stage::Transform:
            ASSERT_TRUE(holds(file, plain));
            ASSERT_EQ(temp_files().size(), 1u);
            EXPECT_LT(fs::file_size(temp_files()[0]), kResultSize);
            break;
        case Stage::Deleted:
            ASSERT_FALSE(fs::exists(file, ec));
            ASSERT_EQ(temp_files().size(), 1u);
            ASSERT_TRUE(whole_result(temp_files()[0], plain));
            break;
        case Stage::CopyBack:
            ASSERT_EQ(fs::file_size(file), 3u * kChunk);
            ASSERT_TRUE(whole_result(temp_files()[0], plain));
            break;
        case Stage::Start:
            break;
        }
        switch (c.event) {
        case Event::FileSizeLimit: {
            const std::string limit = std::to_string(kFileSizeLimit);
            const std::string cmd = "prlimit --pid " + std::to_string(pid) + " --fsize=" + limit;
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            break;
        }
        case Event::MissingTmp:
            fs::remove_all(tmp);
            break;
        case Event::ReadOnlyFile:
            write_file(file, "someone else's");
            ASSERT_EQ(chmod(file.c_str(), 0444), 0);
            break;
        case Event::Directory:
            fs::remove(file, ec);
            fs::create_directory(file);
            break;
        default:
            ASSERT_EQ(kill(pid, signal_of(c.event)), 0);
            break;
        }
        // (A killed program may be gone already.)
        if (c.event != Event::Sigkill) {
            ASSERT_EQ(kill(pid, SIGCONT), 0);
        }
    }

    if (c.message != nullptr) {
        ASSERT_TRUE(e2e::shows(t, c.message));
        const auto at = t.find_text(c.message);
        EXPECT_TRUE(e2e::attrs_are(t, at->first, at->second,
                                   static_cast<int>(std::string(c.message).size()), 0x4F));
        t.key(Key::Enter);
    } else if (c.status == 0) {
        ASSERT_TRUE(e2e::gone(t, "Encrypting "));
        t.send_esc();
        ASSERT_TRUE(e2e::shows(t, "Are you sure?"));
        t.send("y");
        t.key(Key::Enter);
    }
    EXPECT_TRUE(e2e::exits_with(t, c.status));
    // SIGKILL leaves no chance to hand the terminal back.
    if (c.event != Event::Sigkill) {
        EXPECT_TRUE(e2e::terminal_restored(t));
    }

    const std::vector<std::string> temps = temp_files();
    const std::string err = t.stderr_text();
    std::error_code ec;
    switch (c.disk) {
    case Disk::Original:
        EXPECT_TRUE(holds(file, plain));
        EXPECT_EQ(temps.size(), 0u);
        break;
    case Disk::OriginalAndPartialTemp:
        EXPECT_TRUE(holds(file, plain));
        ASSERT_EQ(temps.size(), 1u);
        EXPECT_LT(fs::file_size(temps[0]), kResultSize);
        break;
    case Disk::ResultInFile:
        EXPECT_TRUE(whole_result(file, plain));
        EXPECT_EQ(temps.size(), 0u);
        break;
    case Disk::ResultInTemp:
        EXPECT_FALSE(whole_result(file, plain));
        ASSERT_EQ(temps.size(), 1u);
        EXPECT_TRUE(whole_result(temps[0], plain));
        break;
    case Disk::DirectoryAndNoTemp:
        EXPECT_TRUE(fs::is_directory(file, ec));
        EXPECT_EQ(temps.size(), 0u);
        break;
    }
    if (c.note) {
        // One line, naming the file that holds the whole result.
        ASSERT_EQ(temps.size(), 1u);
        EXPECT_NE(err.find(temps[0]), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
        EXPECT_EQ(err, "");
    }
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return std::string(stage_name(info.param.stage)) + "_" + event_name(info.param.event);
}

INSTANTIATE_TEST_SUITE_P(StageByEvent, FaultInjection, ::testing::ValuesIn(kCases), case_name);

} // namespace
