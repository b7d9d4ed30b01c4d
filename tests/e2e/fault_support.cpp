/*
 * Builds the strace command line, waits until the traced program stands still, and judges what is
 * left on the disk. A test makes a Scene, starts a terminal on the argv from under_strace, drives
 * the dialogs, calls stopped, and hands the pid it yields to resume. The log file and the scene's
 * paths tie these steps together. The content checks compare decrypted bytes with the scene's
 * plain text.
 */
#include "e2e/fault_support.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <utility>

#include "support/unprivileged.h"

namespace faults {

namespace fs = std::filesystem;
using qtest::read_file;

std::vector<std::string> under_strace(const StopPoint& at, const std::string& log,
                                      const std::vector<std::string>& program) {
    std::vector<std::string> argv = {
        "strace", "-f",
        "-o",     log,
        "-P",     at.path,
        "-e",     "trace=" + at.syscall,
        "-e",     "inject=" + at.syscall + ":signal=STOP:when=" + std::to_string(at.nth)};
    // The program's argv comes last, since strace takes what follows its own options as the
    // command to run.
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
}

::testing::AssertionResult stopped(e2e::PtyTerm& t, const std::string& log, pid_t& program) {
    // Cleared so that the first poll looks for the child; later polls keep the pid once it is
    // found.
    program = -1;
    // strace notes the stop once the program is in it; the state says it
    // is still stopped there (not yet let go by anyone).
    const bool stop = t.wait_for([&] {
        if (program <= 0) {
            program = qtest::only_child(t.pid());
            if (program <= 0) return false;
            t.watch(program);
        }
        // Both tests are needed: the log keeps its line after the program goes on, and the state
        // alone does not say which stop it is.
        const char state = t.state();
        return (state == 't' || state == 'T') &&
               read_file(log).find("--- stopped by SIGSTOP ---") != std::string::npos;
    });
    if (stop) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the program (" << program << ") did not stop at the stage; strace's log:\n"
           << read_file(log) << t.dump();
}

::testing::AssertionResult resume(pid_t program) {
    if (kill(program, SIGCONT) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "SIGCONT to " << program << ": " << std::strerror(errno);
}

Scene::Scene() : plain(plain_text()) {
    fs::create_directory(docs);
    fs::create_directory(tmp);
    qtest::write_file(file, plain);
    // Ownership is given last, once the directories and the file exist.
    for (const std::string& p : {work, docs, tmp, file})
        qtest::chown_to_nobody(p);
}

e2e::PtyOptions Scene::options() const {
    e2e::PtyOptions o;
    o.cwd = docs;
    o.stderr_path = stderr_path();
    o.set_env("TMP", tmp);
    o.unset_env("TMPDIR");
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Appended last, so that it overrides a detect_leaks already set in the caller's options.
    o.set_env("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0");
    return o;
}

std::vector<std::string> Scene::temp_files() const {
    std::vector<std::string> found, records;
    for (const std::string& dir : {tmp, docs}) {
        // With the error code, a directory that a fault removed counts as empty instead of
        // throwing.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            const std::string name = e.path().filename().string();
            if (!name.starts_with("TMP")) continue;
            (name.ends_with(".rec") ? records : found).push_back(e.path());
        }
    }
    // A record stands beside a .whole file of its own id, never alone.
    for (const std::string& r : records) {
        // The dot ends the id: TMP12.rec gives "TMP12.", which matches TMP12.letter.doc.whole but
        // not TMP123.letter.doc.whole.
        const std::string id = r.substr(0, r.size() - 4) + ".";
        bool beside = false;
        for (const std::string& f : found)
            beside = beside || (f.starts_with(id) && f.ends_with(".whole"));
        EXPECT_TRUE(beside) << r << " stands alone";
    }
    return found;
}

std::string plain_text(std::size_t size) {
    std::string s(size, '\0');
    std::uint32_t x = 12345;
    for (char& c : s) {
        // Unsigned arithmetic wraps at 32 bits by definition, so the bytes are the same
        // everywhere. The top byte is taken because the low bits repeat soon; the first one is
        // 0xD3.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

void choose_file(e2e::PtyTerm& t, const std::string& name) {
    t.send("e");
    t.key(e2e::Key::Enter);
    ASSERT_TRUE(e2e::shows(t, " Select file "));
    t.key(e2e::Key::Backspace, 3);
    t.send(name);
    t.key(e2e::Key::Enter);
}

void type_phrases_and_confirm(e2e::PtyTerm& t) {
    for (const char* title : {"Enter Password", "Verify Password"}) {
        ASSERT_TRUE(e2e::shows(t, title));
        t.send(kPhrase);
        t.key(e2e::Key::Enter);
        t.key(e2e::Key::Enter);
        // Waiting for the dialog to go keeps the next phrase from being typed into the old one.
        ASSERT_TRUE(e2e::gone(t, title));
    }
    ASSERT_TRUE(e2e::shows(t, "Are you sure?"));
    t.send("y");
    t.key(e2e::Key::Enter);
}

std::string decrypt(const std::string& cipher) {
    if (cipher.empty() || cipher.size() % 8 != 0) return "(not whole blocks)";
    std::string out = qtest::des_cbc_decrypt(cipher, kKey);
    // The last byte counts the data bytes in the final block, 0 to 7. For 9 bytes of text the
    // cipher has 16 and the count is 1, so 16 - 8 + 1 = 9 remain. Unsigned, so that a byte above
    // 0x7F fails the check below.
    const auto count = static_cast<unsigned char>(out.back());
    if (count > 7) return "(bad final block)";
    out.resize(out.size() - 8 + count);
    return out;
}

::testing::AssertionResult whole_result(const std::string& path, const std::string& plain) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return ::testing::AssertionFailure() << path << " is no file";
    const std::string cipher = read_file(path);
    // A final block is added even when the text fills its blocks: 8 bytes give 16, 9 bytes also
    // 16.
    const std::size_t size = (plain.size() / 8 + 1) * 8;
    if (cipher.size() != size)
        return ::testing::AssertionFailure()
               << path << " holds " << cipher.size() << " bytes, the result " << size;
    if (decrypt(cipher) != plain)
        return ::testing::AssertionFailure() << path << " does not decrypt to the original";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult holds(const std::string& path, const std::string& content) {
    const std::string found = read_file(path);
    if (found == content) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " holds " << found.size() << " bytes, not the "
                                         << content.size() << " expected";
}

std::string with_paths(const std::string& pattern, const std::string& file,
                       const std::string& tmp) {
    auto quote = [](const std::string& s) {
        return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    };
    std::string out = pattern;
    for (const auto& [mark, path] : {std::pair{std::string("{F}"), file}, {"{T}", tmp}})
        for (std::size_t at; (at = out.find(mark)) != std::string::npos;)
            out.replace(at, mark.size(), quote(path));
    return out;
}

} // namespace faults
