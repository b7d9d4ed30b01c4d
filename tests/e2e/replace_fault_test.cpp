// Faults of the replace itself, through the real program's command line
// (quillok -e -i, the same in-place steps as the full-screen program) under
// strace: another program that truncates, appends to, writes or saves
// over the file while it is written back, or rewrites it and sets its
// times back while it is read; TMP made unwritable mid-run; TMP on a
// memory file system; a full file system under the file. In each case the
// whole result stays where a power cut cannot take it until the file is
// checked to hold it, what is left is named with what it holds, and the
// printed cp puts a kept result back into the file itself.
//
// The program runs as user nobody when the tests run as root (as the user
// otherwise); the cases that mount a file system need root and say so
// when they are skipped.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "e2e/fault_support.h"
#include "e2e/harness.h"
#include "support/scratch_dir.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using e2e::PtyTerm;
using faults::holds;
using faults::whole_result;
using faults::with_paths;
using qtest::read_file;
using qtest::write_file;

constexpr int kRunMs = 120000; // a wait for the program's end, on a loaded machine

enum class Fault {
    Truncate,      // truncate -s 0 during the copy back
    Append,        // a line appended during the copy back
    Write,         // dd conv=notrunc over the start during the copy back
    Save,          // an editor's save (write a new file, rename it over) during the first copy
    Rewrite,       // a rewrite that sets the times back, during the transform
    UnwritableTmp, // TMP made read-only during the transform
    MemoryTmp,     // TMP on a memory file system (mounted by the test)
    FullDisk,      // the file on a file system that the result does not fit
    UnlinkFails,   // the removal of the .whole file after a good copy back fails (EIO)
    ReadBackSave,  // an editor's save during the read-back after the copy back
    ReadBackChmod, // a chmod of the file during the read-back
};

// What stands under the file's name afterwards.
enum class File {
    Result,    // the whole result
    Other,     // what the other program made of it
    Untouched, // the original
};

struct Case {
    Fault fault;
    int status;       // the command line's exit status
    const char* note; // standard error, as a pattern ({F} the file as given, {T} TMP)
    File file;
    const char* kept; // the temporary file left, as a pattern; nullptr for none
    bool root;        // the case mounts a file system
};

constexpr const char* kWhole = "{T}/TMP[0-9]+\\.letter\\.doc\\.whole";
constexpr const char* kCp =
    "; its whole result is in {T}/TMP[0-9]+\\.letter\\.doc\\.whole: once "
    "nothing else writes to the file, quillok --recover {T} puts it in place "
    "\\(or cp -- {T}/TMP[0-9]+\\.letter\\.doc\\.whole {F}\\)";

// clang-format off
const Case kCases[] = {
    {Fault::Truncate, 3, "quillok: {F}: was truncated or written to by another program while it was written back\n"
                         "quillok: {F} does not hold the result",                              File::Other,     kWhole, false},
    {Fault::Append,   3, "quillok: {F}: was appended to by another program while it was written back\n"
                         "quillok: {F} does not hold the result",                              File::Other,     kWhole, false},
    {Fault::Write,    3, "quillok: {F}: was truncated or written to by another program while it was written back\n"
                         "quillok: {F} does not hold the result",                              File::Other,     kWhole, false},
    {Fault::Save,     3, "quillok: {F}: was replaced by another save while it was written back\n"
                         "quillok: {T}/TMP[0-9]+\\.letter\\.doc\\.whole holds the result of the old content of {F}, "
                         "which now holds newer content: do not copy it over that",             File::Other,     kWhole, false},
    {Fault::Rewrite,  3, "quillok: {F}: changed while it was read, so it was not replaced\n"
                         "quillok: {T}/TMP[0-9]+ holds the transform of what was read, not of what {F} holds now: "
                         "do not copy it over the file",                                        File::Other,     "{T}/TMP[0-9]+", false},
    {Fault::UnwritableTmp, 3, "quillok: {T}/TMP[0-9]+: Permission denied\n"
                         "quillok: {T}/TMP[0-9]+ was left: it holds part of the result \\(after a decryption, "
                         "plain text\\); delete it",                                            File::Untouched, "{T}/TMP[0-9]+", false},
    {Fault::MemoryTmp, 0, "quillok: TMP={T} is not used: it is a memory file system \\(tmpfs, ramfs\\), which a "
                         "power cut empties\nquillok: {F}: encrypted",                          File::Result,    nullptr, true},
    {Fault::FullDisk, 3, "quillok: {F}: No space left on device",                               File::Untouched, nullptr, true},
    {Fault::UnlinkFails, 3, "quillok: {T}/TMP[0-9]+\\.letter\\.doc\\.whole: Input/output error\n"
                         "quillok: {F} holds its result, and {T}/TMP[0-9]+\\.letter\\.doc\\.whole, which could not "
                         "be removed, holds the same \\(after a decryption, plain text\\): delete it", File::Result, kWhole, false},
    {Fault::ReadBackSave, 3, "quillok: {F}: was replaced by another save while it was written back\n"
                         "quillok: {T}/TMP[0-9]+\\.letter\\.doc\\.whole holds the result of the old content of {F}, "
                         "which now holds newer content: do not copy it over that",             File::Other,     kWhole, false},
    {Fault::ReadBackChmod, 0, "quillok: {F}: encrypted",                                        File::Result,    nullptr, false},
};
// clang-format on

const char* fault_name(Fault f) {
    constexpr const char* kNames[] = {"Truncate",    "Append",        "Write",        "Save",
                                      "Rewrite",     "UnwritableTmp", "MemoryTmp",    "FullDisk",
                                      "UnlinkFails", "ReadBackSave",  "ReadBackChmod"};
    return kNames[static_cast<int>(f)];
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << fault_name(c.fault);
}

bool during_copy_back(Fault f) {
    return f == Fault::Truncate || f == Fault::Append || f == Fault::Write || f == Fault::Save;
}

// A file system of `size` mounted at `dir` for the test's time, for all.
struct Mount {
    Mount(const std::string& at, const std::string& size) : dir(at) {
        const std::string options = "size=" + size + ",mode=0777";
        if (mount("quillok-test", dir.c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted = true;
        else
            error = std::strerror(errno);
    }
    ~Mount() {
        if (mounted) umount2(dir.c_str(), MNT_DETACH);
    }
    std::string dir, error;
    bool mounted = false;
};

// Each case in a scene of its own, and the steps of the test: the
// arrangement, the fault, and what is expected.
class ReplaceFault : public ::testing::TestWithParam<Case> {
  protected:
    faults::Scene s;
    std::string file = s.file, docs = s.docs, plain = s.plain;
    std::optional<Mount> mounted;
    struct stat before {};

    // The case's file systems and file; skips where it needs root.
    void arrange(const Case& c);
    // The command line on the file, under strace where the case stops it.
    std::vector<std::string> program_argv(const Case& c);
    // The program stopped where the case strikes.
    void expect_stopped(PtyTerm& t, pid_t& pid);
    // The case's fault made while the program is stopped, then let go.
    void inject(const Case& c, pid_t pid);
    // Standard error: the case's note, the file named as it was given.
    void expect_note(const Case& c, const std::string& err);
    // What the file holds.
    void expect_file(const Case& c);
    // The one temporary file that stays, named on standard error, or none.
    void expect_kept(const Case& c, const std::string& err);
    // The printed command, as the user would paste it where the program
    // ran, puts the result in the file itself: its inode and mode stay.
    void expect_cp_puts_it_in_place(const std::string& err);
};

void ReplaceFault::arrange(const Case& c) {
    if (c.root && !qtest::running_as_root())
        GTEST_SKIP() << "needs root: the case mounts a file system";
    if (c.fault == Fault::MemoryTmp) {
        mounted.emplace(s.tmp, "64m");
    } else if (c.fault == Fault::FullDisk) {
        // Exactly full with the file; the result is one page longer.
        docs = s.work + "/small";
        fs::create_directory(docs);
        mounted.emplace(docs, "64k");
        file = docs + "/letter.doc";
        plain = faults::plain_text(64 << 10);
    }
    if (mounted && !mounted->mounted)
        GTEST_SKIP() << "needs root that may mount: " << mounted->error;
    if (c.fault == Fault::FullDisk) {
        write_file(file, plain);
        ASSERT_TRUE(holds(file, plain)) << "the file fits";
        qtest::chown_to_nobody(file);
    }
    ASSERT_EQ(stat(file.c_str(), &before), 0);
}

std::vector<std::string> ReplaceFault::program_argv(const Case& c) {
    std::vector<std::string> argv =
        qtest::as_nobody({s.program.exe, "-e", "-k", faults::kPhrase, "-i", "letter.doc"});
    // strace stops the program as a call begins: at the second copy into
    // the file the first 8 MiB are written back; at the first, none yet.
    if (during_copy_back(c.fault))
        argv = faults::under_strace({"copy_file_range", file, c.fault == Fault::Save ? 1 : 2},
                                    s.log(), argv);
    else if (c.fault == Fault::Rewrite || c.fault == Fault::UnwritableTmp)
        argv = faults::under_strace({"read", file, 3}, s.log(), argv);
    else if (c.fault == Fault::MemoryTmp)
        // The flush of the directory that holds the whole result: the file's.
        argv = faults::under_strace({"fsync", docs, 1}, s.log(), argv);
    else if (c.fault == Fault::ReadBackSave || c.fault == Fault::ReadBackChmod)
        // The first read of the file by offset: its read-back after the copy.
        argv = faults::under_strace({"pread64", file, 1}, s.log(), argv);
    else if (c.fault == Fault::UnlinkFails)
        // The first removal in TMP: the .whole file's, once the file is done.
        argv.insert(argv.begin(), {"strace", "-f", "-o", s.log(), "-P", s.tmp, "-e",
                                   "trace=unlinkat", "-e", "inject=unlinkat:error=EIO:when=1"});
    return argv;
}

void ReplaceFault::expect_stopped(PtyTerm& t, pid_t& pid) {
    // strace's own short-lived test processes come first among its
    // children: the program is its child only once strace has noted
    // the stop, which the command line reaches at once.
    ASSERT_TRUE(t.wait_for(
        [&] { return read_file(s.log()).find("--- stopped by SIGSTOP ---") != std::string::npos; },
        kRunMs))
        << read_file(s.log());
    ASSERT_TRUE(faults::stopped(t, s.log(), pid));
}

void ReplaceFault::inject(const Case& c, pid_t pid) {
    switch (c.fault) {
    case Fault::Truncate:
        ASSERT_EQ(truncate(file.c_str(), 0), 0);
        break;
    case Fault::Append:
        ASSERT_EQ(std::system(("echo appended >> " + file).c_str()), 0);
        break;
    case Fault::Write:
        ASSERT_EQ(
            std::system(("printf written | dd of=" + file + " conv=notrunc status=none").c_str()),
            0);
        break;
    case Fault::ReadBackChmod:
        ASSERT_EQ(chmod(file.c_str(), 0640), 0);
        break;
    case Fault::Save:
    case Fault::ReadBackSave:
        write_file(docs + "/saved", "saved by an editor");
        ASSERT_EQ(rename((docs + "/saved").c_str(), file.c_str()), 0);
        break;
    case Fault::Rewrite: {
        write_file(s.work + "/times", "");
        const std::string cmd =
            "touch -r " + file + " " + s.work + "/times && " + "printf rewritten | dd of=" + file +
            " conv=notrunc status=none && touch -r " + s.work + "/times " + file;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        ASSERT_EQ(st.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << "the times set back";
        break;
    }
    case Fault::UnwritableTmp:
        ASSERT_EQ(chmod(s.tmp.c_str(), 0555), 0);
        break;
    case Fault::MemoryTmp: {
        const std::vector<std::string> temps = s.temp_files();
        ASSERT_EQ(temps.size(), 1u);
        EXPECT_EQ(fs::path(temps[0]).parent_path(), docs) << "on the file's file system";
        EXPECT_TRUE(whole_result(temps[0], plain));
        break;
    }
    case Fault::FullDisk:
    case Fault::UnlinkFails:
        break;
    }
    ASSERT_TRUE(faults::resume(pid));
}

void ReplaceFault::expect_note(const Case& c, const std::string& err) {
    std::string note = with_paths(c.note, "letter.doc", s.tmp);
    if (c.fault == Fault::Truncate || c.fault == Fault::Append || c.fault == Fault::Write)
        note += with_paths(kCp, "letter.doc", s.tmp);
    EXPECT_TRUE(std::regex_match(err, std::regex(note + "\n")))
        << "stderr: " << err << "pattern: " << note;
}

void ReplaceFault::expect_file(const Case& c) {
    switch (c.file) {
    case File::Result:
        EXPECT_TRUE(whole_result(file, plain));
        break;
    case File::Untouched:
        EXPECT_TRUE(holds(file, plain));
        break;
    case File::Other:
        EXPECT_FALSE(whole_result(file, plain));
        break;
    }
}

void ReplaceFault::expect_kept(const Case& c, const std::string& err) {
    ASSERT_EQ(chmod(s.tmp.c_str(), 0755), 0);
    std::vector<std::string> temps = s.temp_files();
    if (c.fault == Fault::FullDisk)
        for (const auto& e : fs::directory_iterator(docs))
            if (e.path().filename().string().starts_with("TMP")) temps.push_back(e.path());
    if (c.kept == nullptr) {
        EXPECT_TRUE(temps.empty()) << temps.front();
        return;
    }
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_TRUE(std::regex_match(temps[0], std::regex(with_paths(c.kept, file, s.tmp))))
        << temps[0];
    EXPECT_NE(err.find(temps[0]), std::string::npos) << "named";
    if (std::string(c.kept) != kWhole) return;
    EXPECT_TRUE(whole_result(temps[0], plain));
}

void ReplaceFault::expect_cp_puts_it_in_place(const std::string& err) {
    const std::size_t at = err.rfind("cp -- "), end = err.rfind(')');
    ASSERT_TRUE(at != std::string::npos && end != std::string::npos && at < end);
    const std::string cp = err.substr(at, end - at);
    PtyTerm shell(qtest::as_nobody({"sh", "-c", cp}), s.options());
    ASSERT_TRUE(e2e::exits_with(shell, 0, kRunMs)) << cp;
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_TRUE(whole_result(file, plain));
}

TEST_P(ReplaceFault, WholeResultStaysUntilTheFileIsCheckedAndWhatIsLeftIsNamed) {
    const Case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(arrange(c));
    if (IsSkipped()) return;

    e2e::PtyOptions o = s.options();
    o.cwd = docs;
    PtyTerm t(program_argv(c), o);
    if (c.fault != Fault::FullDisk && c.fault != Fault::UnlinkFails) {
        pid_t pid = -1;
        ASSERT_NO_FATAL_FAILURE(expect_stopped(t, pid));
        ASSERT_NO_FATAL_FAILURE(inject(c, pid));
    }
    ASSERT_TRUE(e2e::exits_with(t, c.status, kRunMs));

    const std::string err = read_file(s.stderr_path());
    expect_note(c, err);
    expect_file(c);
    ASSERT_NO_FATAL_FAILURE(expect_kept(c, err));
    // Only a whole result kept beside a file that holds no newer save has
    // a command to put it in place.
    if (c.kept == nullptr || std::string(c.kept) != kWhole) return;
    if (c.fault == Fault::Save || c.fault == Fault::ReadBackSave) {
        EXPECT_TRUE(holds(file, "saved by an editor")) << "the newer save untouched";
        return;
    }
    if (c.fault == Fault::UnlinkFails) return; // the file holds it: nothing to put in place
    expect_cp_puts_it_in_place(err);
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return fault_name(info.param.fault);
}

INSTANTIATE_TEST_SUITE_P(Faults, ReplaceFault, ::testing::ValuesIn(kCases), case_name);

} // namespace
