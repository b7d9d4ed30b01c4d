// The record of a marked set that a signal ends, on standard error after
// the terminal is handed back.
#include "crypt/set_record.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/fatal.h"
#include "core/quote.h"
#include "core/signals.h"
#include "crypt/fatal_of.h"
#include "crypt/set_report.h"

namespace {

constexpr std::string_view kName = "quillok: ";

// The armed record, read by the signal's end.
SetRecord* armed = nullptr;

// "quillok: <text>\n", as the command line says it; a text that names the
// program already (a kept file's note) stands as it is.
std::string line(const std::string& text) {
    return (text.starts_with(kName) ? text : std::string(kName) + text) + "\n";
}

std::string file_line(const std::string& path, const std::string& what) {
    return line(core::quoted(path) + ": " + what);
}

void write_all(int fd, const std::string& s) noexcept {
    const char* p = s.data();
    std::size_t left = s.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // nowhere else to say it
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The signal's end, the terminal handed back: the record, then the status
// of the worst failure; without one the process ends by the signal.
void record_on_signal(int) {
    if (armed == nullptr) return;
    armed->write_to(STDERR_FILENO);
    if (armed->status() != 0) _exit(armed->status());
}

} // namespace

SetRecord::SetRecord(std::span<const file_set::Entry> files, bool encrypt) : encrypt_(encrypt) {
    lines_.reserve(files.size());
    names_.reserve(files.size());
    for (const file_set::Entry& e : files) {
        names_.push_back(e.path());
        lines_.push_back(file_line(e.path(), "not begun"));
    }
    summarise();
}

void SetRecord::walked(const file_set::Found& found) {
    for (const file_set::Skip& s : found.skipped) {
        ++skipped_;
        walk_.push_back(
            file_line(s.path, std::string("skipped: ") + (s.reason ? s.reason : "passed over")));
    }
    for (const file_set::WalkError& e : found.errors) {
        ++failed_;
        status_ = std::max<int>(status_, kFatalInput);
        walk_.push_back(file_line(e.path, std::strerror(e.error)));
    }
    summarise();
}

void SetRecord::ended(const file_set::FileEnd& end) {
    if (end.index >= lines_.size()) return;
    if (!end.temp_notice.empty()) {
        const std::string notice = line(end.temp_notice);
        if (std::find(notices_.begin(), notices_.end(), notice) == notices_.end())
            notices_.push_back(notice);
    }
    if (end.verdict != file_set::Verdict::NotBegun) ++ended_;
    std::string text;
    const std::string& name = names_[end.index];
    switch (end.verdict) {
    case file_set::Verdict::Done:
        ++done_;
        text = file_line(name, encrypt_ ? "encrypted" : "decrypted");
        break;
    case file_set::Verdict::Skipped:
        ++skipped_;
        text = file_line(name, "skipped: the same file as " + core::quoted(names_[end.same_as]));
        break;
    case file_set::Verdict::NotBegun:
        text = file_line(name, "not begun");
        break;
    case file_set::Verdict::Failed:
        // Stopped between chunks by the signal: its partial result went,
        // and the file is as it was.
        if (end.step.ok() && end.transform.result == transform::Result::Stopped) {
            ++stopped_;
            text = file_line(name, "not begun: stopped by the signal, the file as it was");
            break;
        }
        ++failed_;
        status_ = std::max<int>(status_, end.transform.result != transform::Result::Done
                                             ? fatal_of(end.transform.result)
                                             : fatal_of(end.step.outcome));
        text = file_line(name, set_failure_reason(end, name));
        if (!end.note.empty()) text += line(end.note);
        break;
    }
    lines_[end.index] = std::move(text);
    summarise();
}

void SetRecord::summarise() {
    const std::size_t not_begun = lines_.size() - ended_ + stopped_;
    std::string s = std::to_string(done_) + (done_ == 1 ? " file " : " files ") +
                    (encrypt_ ? "encrypted" : "decrypted") + ", " + std::to_string(skipped_) +
                    " skipped, " + std::to_string(failed_) + " failed";
    if (not_begun > 0) s += ", " + std::to_string(not_begun) + " not begun";
    summary_ = line(s);
}

std::string SetRecord::text() const {
    std::string out;
    for (const std::string& l : walk_)
        out += l;
    for (const std::string& l : notices_)
        out += l;
    for (const std::string& l : lines_)
        out += l;
    return out + summary_;
}

void SetRecord::write_to(int fd) const noexcept {
    for (const std::string& l : walk_)
        write_all(fd, l);
    for (const std::string& l : notices_)
        write_all(fd, l);
    for (const std::string& l : lines_)
        write_all(fd, l);
    write_all(fd, summary_);
}

void SetRecord::arm() {
    armed = this;
    core::set_termination_record(record_on_signal);
}

void SetRecord::disarm() {
    if (armed != this) return;
    core::set_termination_record(nullptr);
    armed = nullptr;
}
