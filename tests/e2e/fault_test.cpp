// Faults during the in-place encryption of a file, through the real program
// in a pseudo-terminal: signals, a file-size limit, a missing or unwritable
// TMP, another program that changes, replaces or locks the file, each at
// the stage where it can strike. In every case the user's data exists
// somewhere whole, and the name of what is left says what it is: the
// original untouched, the whole result in the file, or the whole result in
// TMP<n>.whole (a plain TMP<n> is only ever partial). No file but the one
// opened at the start ever receives data.
//
// The stages are reached exactly: the program runs under strace, which
// stops it (SIGSTOP) right after a given system call: the third read of
// the file (the transform), the flush of TMP's directory after the rename
// to TMP<n>.whole (the result whole, the file not yet touched), the first
// copy into the file (the overwrite half done). While it is stopped the
// test checks the stage on the disk, makes the fault happen and lets it go.
//
// The program runs without privileges (as user nobody when the tests run as
// root), so that permissions count; but for the file-size limit, which the
// test lowers while it runs, and for a file of another user, which root
// processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "e2e/fault_support.h"
#include "e2e/harness.h"
#include "e2e/program.h"
#include "support/scratch_dir.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using e2e::Key;
using e2e::PtyTerm;
using faults::holds;
using faults::kPlainSize;
using faults::kResultSize;
using faults::whole_result;
using faults::with_paths;
using qtest::read_file;
using qtest::write_file;

constexpr long kFileSizeLimit = 4096; // below the result, above a line on stderr

enum class Stage {
    Start,     // before the program opens the file
    Transform, // the result goes into TMP<n>
    Whole,     // the result whole in TMP<n>.whole, the file not yet touched
    CopyBack,  // the file being overwritten
};

enum class Event {
    Sigint,
    Sigterm,
    Sighup,
    Sigkill,
    FileSizeLimit, // RLIMIT_FSIZE: writes beyond it fail
    MissingTmp,    // TMP names nothing (at the start), or is removed with the temporary file
    UnwritableTmp,
    ReadOnlyFile, // the file is read-only to the user who runs the program
    ReadOnlyDir,  // the file's own directory is read-only; TMP is elsewhere
    HardLink,     // the file has a second name
    OtherOwner,   // the file belongs to another user, 0644, and root processes it
    Locked,       // another run holds the file
    SecondRun,    // a second run on the same file while the first is stopped
    Saved,        // another program saves a new file under the name (write, rename over)
    Directory,    // a directory takes the file's name
    Changed,      // another program writes into the file
};

// What is on the disk afterwards.
enum class Disk {
    Original,           // the file untouched, no temporary file
    OriginalAndPartial, // the file untouched, part of the result in TMP<n>
    OriginalAndWhole,   // the file untouched, the whole result in TMP<n>.whole
    ResultInFile,       // the whole result in the file, no temporary file
    PartialAndWhole,    // the file partly overwritten, the whole result in TMP<n>.whole
    OtherAndPartial,    // what the other program left under the name, TMP<n>
    OtherAndWhole,      // what the other program left under the name, TMP<n>.whole
};

struct Case {
    Stage stage;
    Event event;
    int status;          // exit status (128 + signal for a death by signal)
    const char* message; // the fatal error's pop-up, or nullptr
    const char* note;    // standard error, as a pattern; "" for nothing
    Disk disk;
};

constexpr const char* kInput = " Cannot open input file!";
constexpr const char* kOutput = " Cannot open output file!";
constexpr const char* kWrite = " Write error!";

// In the notes, {F} stands for the file's path, {T} for TMP's directory.
constexpr const char* kKeptWhole =
    "\nquillok: {T}/TMP[0-9]+\\.letter\\.doc\\.whole holds the result of the old content of {F}, "
    "which now holds newer content: do not copy it over that";

// clang-format off
const Case kCases[] = {
    {Stage::Start,     Event::MissingTmp,    0,   nullptr, "",                                       Disk::ResultInFile},
    {Stage::Start,     Event::UnwritableTmp, 0,   nullptr, "",                                       Disk::ResultInFile},
    {Stage::Start,     Event::ReadOnlyFile,  0,   nullptr, "",                                       Disk::Original},
    {Stage::Start,     Event::ReadOnlyDir,   0,   nullptr, "",                                       Disk::ResultInFile},
    {Stage::Start,     Event::HardLink,      0,   nullptr, "",                                       Disk::ResultInFile},
    {Stage::Start,     Event::OtherOwner,    0,   nullptr, "",                                       Disk::ResultInFile},
    {Stage::Start,     Event::Locked,        3,   kInput,  "{F}: is being processed by another run",   Disk::Original},

    {Stage::Transform, Event::Sigint,        130, nullptr, "",                                       Disk::Original},
    {Stage::Transform, Event::Sigterm,       143, nullptr, "",                                       Disk::Original},
    {Stage::Transform, Event::Sighup,        129, nullptr, "",                                       Disk::Original},
    {Stage::Transform, Event::Sigkill,       137, nullptr, "",                                       Disk::OriginalAndPartial},
    {Stage::Transform, Event::FileSizeLimit, 6,   kWrite,  "{T}/TMP[0-9]+: File too large",            Disk::Original},
    {Stage::Transform, Event::MissingTmp,    3,   kInput,  "{T}/TMP[0-9]+: No such file or directory", Disk::Original},
    {Stage::Transform, Event::SecondRun,     0,   nullptr, "",                                       Disk::ResultInFile},
    {Stage::Transform, Event::Saved,         4,   kOutput, "{F}: was replaced by another save meanwhile, so it was not overwritten",
                                                                                                     Disk::OtherAndWhole},
    {Stage::Transform, Event::Directory,     4,   kOutput, "{F}: was replaced by another save meanwhile, so it was not overwritten",
                                                                                                     Disk::OtherAndWhole},
    {Stage::Transform, Event::Changed,       4,   kOutput, "{F}: changed while it was read, so it was not replaced\n"
                                                           "quillok: {T}/TMP[0-9]+ holds the transform of what was read, not of what {F} holds now: do not copy it over the file",
                                                                                                     Disk::OtherAndPartial},

    {Stage::Whole,     Event::Sigint,        130, nullptr, "",                                       Disk::ResultInFile},
    {Stage::Whole,     Event::Sigkill,       137, nullptr, "",                                       Disk::OriginalAndWhole},
    {Stage::Whole,     Event::Saved,         4,   kOutput, "{F}: was replaced by another save meanwhile, so it was not overwritten",
                                                                                                     Disk::OtherAndWhole},
    {Stage::Whole,     Event::Changed,       4,   kOutput, "{F}: changed while it was processed, so it was not replaced",
                                                                                                     Disk::OtherAndWhole},

    {Stage::CopyBack,  Event::Sigint,        130, nullptr, "",                                       Disk::ResultInFile},
    {Stage::CopyBack,  Event::Sigterm,       143, nullptr, "",                                       Disk::ResultInFile},
    {Stage::CopyBack,  Event::Sighup,        129, nullptr, "",                                       Disk::ResultInFile},
    {Stage::CopyBack,  Event::Sigkill,       137, nullptr, "",                                       Disk::PartialAndWhole},
    {Stage::CopyBack,  Event::FileSizeLimit, 6,   kWrite,  "{F}: File too large\n"
                                                           "quillok: {F} was not written back whole; its whole result is in {T}/TMP[0-9]+\\.letter\\.doc\\.whole: quillok --recover {T} puts it in place \\(or cp -- {T}/TMP[0-9]+\\.letter\\.doc\\.whole {F}\\)",
                                                                                                     Disk::PartialAndWhole},
};
// clang-format on

const char* stage_name(Stage s) {
    constexpr const char* kNames[] = {"Start", "Transform", "Whole", "CopyBack"};
    return kNames[static_cast<int>(s)];
}

const char* event_name(Event e) {
    constexpr const char* kNames[] = {
        "Sigint",        "Sigterm",      "Sighup",      "Sigkill",  "FileSizeLimit", "MissingTmp",
        "UnwritableTmp", "ReadOnlyFile", "ReadOnlyDir", "HardLink", "OtherOwner",    "Locked",
        "SecondRun",     "Saved",        "Directory",   "Changed"};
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

// Where strace stops the program for a stage: right after the third read
// of the file (the transform), the flush of TMP's directory after the
// rename to TMP<n>.whole, the first copy into the file.
faults::StopPoint stop_point(Stage stage, const std::string& file, const std::string& tmp) {
    switch (stage) {
    case Stage::Transform:
        return {"read", file, 3};
    case Stage::Whole:
        return {"fsync", tmp, 1};
    case Stage::CopyBack:
        return {"copy_file_range", file, 1};
    case Stage::Start:
        break;
    }
    return {};
}

// What another program leaves under the file's name.
const std::string kSavedContent = "saved by an editor";
const std::string kChangedContent = "written into the file";

// Each case in a scene of its own (fault_support.h), its paths by name, and
// the steps of the test: the arrangement, the fault, and what is expected.
class FaultInjection : public ::testing::TestWithParam<Case> {
  protected:
    faults::Scene s;
    const std::string &work = s.work, &docs = s.docs, &file = s.file, &tmp = s.tmp,
                      &plain = s.plain;
    qtest::ProgramDir& program = s.program;

    // The faults that stand before the program starts.
    void arrange_start(const Case& c, e2e::PtyOptions& o, int& lock_fd);
    // The program (under strace, stopped at the case's stage, where it
    // has one), as nobody where permissions count.
    std::vector<std::string> program_argv(const Case& c);
    // The file chosen and, where it can be processed, the phrases and Yes.
    void choose(PtyTerm& t, const Case& c);
    // The program stopped at the case's stage, which the disk shows.
    void expect_stopped_at_stage(PtyTerm& t, const Case& c, pid_t& pid);
    // The case's fault made while the program is stopped, then let go.
    void inject(const Case& c, const e2e::PtyOptions& o, pid_t pid);
    // The message answered or the run left, and how it ended.
    void answer_and_expect_exit(PtyTerm& t, const Case& c, const qtest::FileStamp& before);
    // What the disk holds under the file's name and as temporary files.
    void expect_disk(const Case& c);
    // The file keeps its identity: the same inode, owner and mode, and every
    // other name of it reads the result too.
    void expect_same_file(const Case& c, const struct stat& before);
    // Standard error: nothing, or the case's note with its paths.
    void expect_note(const Case& c, const std::string& err);
};

void FaultInjection::arrange_start(const Case& c, e2e::PtyOptions& o, int& lock_fd) {
    if (c.stage != Stage::Start) return;
    switch (c.event) {
    case Event::MissingTmp:
        o.set_env("TMP", work + "/none");
        break;
    case Event::UnwritableTmp:
        ASSERT_EQ(chmod(tmp.c_str(), 0555), 0);
        break;
    case Event::ReadOnlyFile:
        ASSERT_EQ(chmod(file.c_str(), 0444), 0);
        break;
    case Event::ReadOnlyDir:
        ASSERT_EQ(chmod(docs.c_str(), 0555), 0);
        break;
    case Event::HardLink:
        ASSERT_EQ(link(file.c_str(), (work + "/second-name").c_str()), 0);
        break;
    case Event::OtherOwner:
        if (!qtest::running_as_root())
            GTEST_SKIP() << "needs root: only root processes a file of another user";
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
        break;
    case Event::Locked:
        lock_fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(lock_fd, LOCK_EX), 0);
        break;
    default:
        break;
    }
}

std::vector<std::string> FaultInjection::program_argv(const Case& c) {
    // Only a process of the same user may have its file-size limit lowered
    // (without CAP_SYS_RESOURCE, which containers often lack).
    const bool as_nobody = c.event != Event::FileSizeLimit && c.event != Event::OtherOwner;
    std::vector<std::string> argv =
        as_nobody ? qtest::as_nobody({program.exe}) : std::vector<std::string>{program.exe};
    if (c.stage != Stage::Start)
        argv = faults::under_strace(stop_point(c.stage, file, tmp), s.log(), argv);
    return argv;
}

void FaultInjection::choose(PtyTerm& t, const Case& c) {
    ASSERT_TRUE(e2e::shows_at(t, 2, 3, "Encrypt"));
    faults::choose_file(t);
    // A file that cannot be written is refused in the selector, which says
    // why and stays open; one that another run holds, right after it,
    // before the pass phrase is asked for.
    if (c.event == Event::ReadOnlyFile) {
        ASSERT_TRUE(e2e::shows(t, "Cannot be written"));
        t.send_esc();
        ASSERT_TRUE(e2e::gone(t, " Select file "));
    } else if (c.event != Event::Locked) {
        faults::type_phrases_and_confirm(t);
    }
}

void FaultInjection::expect_stopped_at_stage(PtyTerm& t, const Case& c, pid_t& pid) {
    ASSERT_TRUE(faults::stopped(t, s.log(), pid));
    const std::vector<std::string> temps = s.temp_files();
    ASSERT_EQ(temps.size(), 1u);
    switch (c.stage) {
    case Stage::Transform:
        ASSERT_TRUE(holds(file, plain));
        ASSERT_FALSE(temps[0].ends_with(".whole"));
        EXPECT_LT(fs::file_size(temps[0]), kResultSize);
        break;
    case Stage::Whole:
        ASSERT_TRUE(holds(file, plain));
        ASSERT_TRUE(temps[0].ends_with(".whole"));
        ASSERT_TRUE(whole_result(temps[0], plain));
        break;
    case Stage::CopyBack:
        ASSERT_EQ(fs::file_size(file), kPlainSize) << "not yet cut or grown";
        ASSERT_FALSE(whole_result(file, plain));
        ASSERT_TRUE(temps[0].ends_with(".whole"));
        ASSERT_TRUE(whole_result(temps[0], plain));
        break;
    case Stage::Start:
        break;
    }
}

void FaultInjection::inject(const Case& c, const e2e::PtyOptions& o, pid_t pid) {
    std::error_code ec;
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
    case Event::SecondRun: {
        e2e::PtyOptions o2 = o;
        o2.stderr_path = program.path("stderr2.txt");
        PtyTerm second(qtest::as_nobody({program.exe}), o2);
        ASSERT_TRUE(e2e::shows_at(second, 2, 3, "Encrypt"));
        faults::choose_file(second);
        ASSERT_TRUE(e2e::settles_on(second, kInput));
        second.key(Key::Enter);
        EXPECT_TRUE(e2e::exits_with(second, 3));
        EXPECT_NE(second.stderr_text().find(file + ": is being processed by another run"),
                  std::string::npos)
            << second.stderr_text();
        ASSERT_TRUE(holds(file, plain)) << "the second run touched nothing";
        break;
    }
    case Event::Saved:
        write_file(work + "/new", kSavedContent);
        ASSERT_EQ(rename((work + "/new").c_str(), file.c_str()), 0);
        break;
    case Event::Directory:
        fs::remove(file, ec);
        fs::create_directory(file);
        break;
    case Event::Changed: {
        std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << kChangedContent;
        break;
    }
    default:
        ASSERT_EQ(kill(pid, signal_of(c.event)), 0);
        break;
    }
    // (A killed program may be gone already.)
    if (c.event != Event::Sigkill) {
        ASSERT_TRUE(faults::resume(pid));
    }
}

void FaultInjection::answer_and_expect_exit(PtyTerm& t, const Case& c,
                                            const qtest::FileStamp& before) {
    if (c.message != nullptr) {
        ASSERT_TRUE(e2e::settles_on(t, c.message));
        const auto at = t.find_text(c.message);
        EXPECT_TRUE(e2e::attrs_are(t, at->first, at->second,
                                   static_cast<int>(std::string(c.message).size()), 0x4F));
        t.key(Key::Enter);
    } else if (c.status == 0) {
        if (c.event != Event::ReadOnlyFile) {
            ASSERT_TRUE(qtest::run_over(t, file, before, tmp));
        }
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
}

void FaultInjection::expect_disk(const Case& c) {
    const std::vector<std::string> temps = s.temp_files();
    std::error_code ec;
    std::string other = c.event == Event::Saved ? kSavedContent : "";
    if (c.event == Event::Changed) other = kChangedContent + plain.substr(kChangedContent.size());
    switch (c.disk) {
    case Disk::Original:
        EXPECT_TRUE(holds(file, plain));
        EXPECT_EQ(temps.size(), 0u);
        break;
    case Disk::OriginalAndPartial:
        EXPECT_TRUE(holds(file, plain));
        ASSERT_EQ(temps.size(), 1u);
        EXPECT_FALSE(temps[0].ends_with(".whole"));
        EXPECT_LT(fs::file_size(temps[0]), kResultSize);
        break;
    case Disk::OriginalAndWhole:
        EXPECT_TRUE(holds(file, plain));
        ASSERT_EQ(temps.size(), 1u);
        EXPECT_TRUE(temps[0].ends_with(".whole"));
        EXPECT_TRUE(whole_result(temps[0], plain));
        break;
    case Disk::ResultInFile:
        EXPECT_TRUE(whole_result(file, plain));
        EXPECT_EQ(temps.size(), 0u);
        break;
    case Disk::PartialAndWhole:
        EXPECT_FALSE(whole_result(file, plain));
        ASSERT_EQ(temps.size(), 1u);
        EXPECT_TRUE(temps[0].ends_with(".whole"));
        EXPECT_TRUE(whole_result(temps[0], plain));
        break;
    case Disk::OtherAndPartial:
    case Disk::OtherAndWhole:
        if (c.event == Event::Directory) {
            EXPECT_TRUE(fs::is_directory(file, ec));
        } else {
            EXPECT_TRUE(holds(file, other)) << "what the other program left is untouched";
        }
        ASSERT_EQ(temps.size(), 1u);
        EXPECT_EQ(temps[0].ends_with(".whole"), c.disk == Disk::OtherAndWhole);
        if (c.disk == Disk::OtherAndWhole) {
            EXPECT_TRUE(whole_result(temps[0], plain));
        }
        break;
    }
}

void FaultInjection::expect_same_file(const Case& c, const struct stat& before) {
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (c.event == Event::HardLink) {
        EXPECT_TRUE(whole_result(work + "/second-name", plain));
    }
}

void FaultInjection::expect_note(const Case& c, const std::string& err) {
    if (std::string(c.note).empty()) {
        EXPECT_EQ(err, "");
        return;
    }
    std::string note = with_paths("quillok: " + std::string(c.note), file, tmp);
    if (c.disk == Disk::OtherAndWhole) note += with_paths(kKeptWhole, file, tmp);
    EXPECT_TRUE(std::regex_match(err, std::regex(note + "\n")))
        << "stderr: " << err << "pattern: " << note;
}

TEST_P(FaultInjection, DataStaysWholeAndTheNameSaysWhatItIs) {
    const Case& c = GetParam();
    e2e::PtyOptions o = s.options();
    int lock_fd = -1;
    ASSERT_NO_FATAL_FAILURE(arrange_start(c, o, lock_fd));
    if (IsSkipped()) return;
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const qtest::FileStamp stamp_before = qtest::stamp(file);

    PtyTerm t(program_argv(c), o);
    ASSERT_NO_FATAL_FAILURE(choose(t, c));
    if (c.stage != Stage::Start) {
        // Stopped at the stage: see that it is the one meant, then the fault.
        pid_t pid = -1;
        ASSERT_NO_FATAL_FAILURE(expect_stopped_at_stage(t, c, pid));
        ASSERT_NO_FATAL_FAILURE(inject(c, o, pid));
    }
    ASSERT_NO_FATAL_FAILURE(answer_and_expect_exit(t, c, stamp_before));
    if (lock_fd >= 0) close(lock_fd);

    ASSERT_NO_FATAL_FAILURE(expect_disk(c));
    if (c.disk == Disk::ResultInFile) {
        ASSERT_NO_FATAL_FAILURE(expect_same_file(c, before));
    }
    expect_note(c, t.stderr_text());
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return std::string(stage_name(info.param.stage)) + "_" + event_name(info.param.event);
}

INSTANTIATE_TEST_SUITE_P(StageByEvent, FaultInjection, ::testing::ValuesIn(kCases), case_name);

} // namespace
