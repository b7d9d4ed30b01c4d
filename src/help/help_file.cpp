// The help file reader. The file is read through one 100-byte line buffer;
// a physical line longer than the buffer arrives in pieces, each handled as
// a line of its own. Every length is tracked, so bytes of any value
// (NUL included) are taken as they come and never read past.
#include "help/help_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "help/help_request.h"

namespace {

// Each table (the index, screen_offsets) stays below 64 KiB; a table that
// would need more counts as a failed memory request.
constexpr long kTableLimit = 64L * 1024;

HelpState state; // the one HelpState of the run
bool loaded = false;

char line[kHelpLineSize]; // the line buffer
int line_length = 0;      // bytes in it, its line end included

// Reads the next line, or piece of one: at most 99 bytes, stopping after a
// line feed. False at the end of the file (a read error ends it as well).
bool read_line(std::FILE* f) {
    int n = 0;
    while (n < kHelpLineSize - 1) {
        const int c = std::getc(f);
        if (c == EOF) break;
        line[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    line[n] = '\0';
    line_length = n;
    return n > 0;
}

bool line_starts(char a, char b) {
    return line_length >= 2 && line[0] == a && line[1] == b;
}
bool is_marker() {
    return line_starts('%', '%');
}
// ".!" in the screen section: never a header, a title or text.
bool is_screen_comment() {
    return line_starts('.', '!');
}
// A line that begins with a full stop and is not a comment: a header, or
// the end of a screen's text.
bool is_dot_line() {
    return line_length >= 1 && line[0] == '.' && !is_screen_comment();
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Digits from pos on, with the sign already read, as a 16-bit value: a
// number beyond the 16-bit range is taken as the nearest end of the range.
std::int16_t read_digits(int& pos, bool negative) {
    long value = 0;
    while (pos < line_length && is_digit(line[pos])) {
        if (value <= std::numeric_limits<std::int16_t>::max() + 1L)
            value = value * 10 + (line[pos] - '0');
        ++pos;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int16_t>::max())
        value = std::numeric_limits<std::int16_t>::max();
    if (value < std::numeric_limits<std::int16_t>::min())
        value = std::numeric_limits<std::int16_t>::min();
    return static_cast<std::int16_t>(value);
}

// Reads an optional sign at pos; true for a minus.
bool read_sign(int& pos) {
    if (pos < line_length && (line[pos] == '+' || line[pos] == '-')) return line[pos++] == '-';
    return false;
}

// A screen header's number: after the full stop, blanks and tabs are
// skipped, an optional sign is taken, then digits; 0 when there are none.
std::int16_t header_number() {
    int pos = 1;
    while (pos < line_length && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    const bool negative = read_sign(pos);
    return read_digits(pos, negative);
}

// One number of the index pattern: white space, an optional sign, and at
// least one digit.
bool index_number(int& pos, std::int16_t& out) {
    while (pos < line_length && (line[pos] == ' ' || (line[pos] >= '\t' && line[pos] <= '\r')))
        ++pos;
    const bool negative = read_sign(pos);
    if (pos >= line_length || !is_digit(line[pos])) return false;
    out = read_digits(pos, negative);
    return true;
}

bool literal(int& pos, char c) {
    if (pos >= line_length || line[pos] != c) return false;
    ++pos;
    return true;
}

struct IndexLine {
    std::int16_t chapter, paragraph, screen;
};

// An index line, "chapter,paragraph:screen": no blank may stand before the
// comma or the colon, and whatever follows the screen is ignored.
bool parse_index_line(IndexLine& out) {
    int pos = 0;
    return index_number(pos, out.chapter) && literal(pos, ',') &&
           index_number(pos, out.paragraph) && literal(pos, ':') && index_number(pos, out.screen);
}

// Reads the index section from the current position up to its closing
// "%%" line, handing every index line to take. False when the file ends
// before the section is closed.
template <typename Take> bool read_index_section(std::FILE* f, Take take) {
    while (read_line(f)) {
        if (is_marker()) return true;
        if (line[0] == '!') continue;
        if (IndexLine l{}; parse_index_line(l)) take(l);
    }
    return false;
}

// The file position as a 32-bit value; -1 when it is unknown or too large.
std::int32_t position(std::FILE* f) {
    const long p = std::ftell(f);
    if (p < 0 || p > std::numeric_limits<std::int32_t>::max()) return -1;
    return static_cast<std::int32_t>(p);
}

// Records the position of a screen's title line, growing screen_offsets
// first when the screen lies beyond its end. False when it cannot grow.
bool record_screen(std::int16_t screen, std::int32_t pos) {
    if (screen >= state.screen_offset_count) {
        const long grown = screen < 1024 ? 2L * screen : screen + 1024L;
        if (grown * static_cast<long>(sizeof(std::int32_t)) >= kTableLimit) return false;
        void* p = std::realloc(state.screen_offsets,
                               static_cast<std::size_t>(grown) * sizeof(std::int32_t));
        if (p == nullptr) return false;
        state.screen_offsets = static_cast<std::int32_t*>(p);
        for (long i = state.screen_offset_count; i < grown; ++i)
            state.screen_offsets[i] = 0;
        state.screen_offset_count = static_cast<std::int32_t>(grown);
    }
    state.screen_offsets[screen] = pos;
    return true;
}

void release() {
    std::free(state.text);
    std::free(state.index);
    std::free(state.screen_offsets);
    state = HelpState{};
    loaded = false;
}

// The largest chapter, paragraph and screen that the index names.
struct IndexExtent {
    std::int16_t chapter = 0, paragraph = 0, screen = 0;
};

// First pass over the index section: its extent.
bool measure_index(std::FILE* f, IndexExtent& e) {
    return read_index_section(f, [&](const IndexLine& l) {
        if (l.chapter > e.chapter) e.chapter = l.chapter;
        if (l.paragraph > e.paragraph) e.paragraph = l.paragraph;
        if (l.screen > e.screen) e.screen = l.screen;
    });
}

// The text buffer and the index table for an index of extent e.
std::int16_t allocate_tables(HelpState& s, const IndexExtent& e) {
    // A paragraph of 32767 would need a slot count beyond 16 bits, and an
    // index that large in any chapter.
    const long slots = e.paragraph + 1L;
    const long entries = e.chapter * slots;
    if (slots > std::numeric_limits<std::int16_t>::max() ||
        entries * static_cast<long>(sizeof(std::int16_t)) >= kTableLimit)
        return HELP_NO_MEMORY;
    s.chapter_count = e.chapter;
    s.paragraph_slots = static_cast<std::int16_t>(slots);

    s.text = static_cast<char*>(std::malloc(s.text_limit + std::size_t{10}));
    s.index = static_cast<std::int16_t*>(
        std::calloc(static_cast<std::size_t>(entries > 0 ? entries : 1), sizeof(std::int16_t)));
    if (s.text == nullptr || s.index == nullptr) return HELP_NO_MEMORY;
    s.text[0] = '\0';
    return HELP_OK;
}

// Second pass: the entries; a later line for the same place wins.
bool fill_index(HelpState& s) {
    return read_index_section(s.file, [&](const IndexLine& l) {
        if (l.chapter < 1 || l.chapter > s.chapter_count) return;
        if (l.paragraph < 0 || l.paragraph >= s.paragraph_slots) return;
        s.index[(l.chapter - 1) * s.paragraph_slots + l.paragraph] = l.screen;
    });
}

// The table of screen positions, with the first screen that the index can
// name located; the scans of help_read_screen go on from there.
std::int16_t locate_first_screen(HelpState& s, std::int16_t max_screen) {
    const long offsets = max_screen + 1L;
    if (offsets * static_cast<long>(sizeof(std::int32_t)) >= kTableLimit) return HELP_NO_MEMORY;
    s.screen_offsets = static_cast<std::int32_t*>(
        std::calloc(static_cast<std::size_t>(offsets), sizeof(std::int32_t)));
    if (s.screen_offsets == nullptr) return HELP_NO_MEMORY;
    s.screen_offset_count = static_cast<std::int32_t>(offsets);

    while (read_line(s.file)) {
        if (!is_dot_line()) continue;
        const std::int16_t n = header_number();
        if (n < 1 || n > max_screen) continue;
        const std::int32_t pos = position(s.file);
        if (pos < 0) break;
        s.screen_offsets[n] = pos;
        s.scan_mark = n;
        break;
    }
    return HELP_OK;
}

// Loading, once the call itself is known to be sound: the index section,
// after the first "%%" line, is read twice (its extent, then its entries).
std::int16_t load_index(HelpState& s) {
    std::rewind(s.file);
    do {
        if (!read_line(s.file)) return HELP_BAD_FILE;
    } while (!is_marker());

    const long section = std::ftell(s.file);
    if (section < 0) return HELP_BAD_FILE;

    IndexExtent extent;
    if (!measure_index(s.file, extent)) return HELP_BAD_FILE;
    if (const std::int16_t r = allocate_tables(s, extent); r != HELP_OK) return r;
    if (std::fseek(s.file, section, SEEK_SET) != 0 || !fill_index(s)) return HELP_BAD_FILE;
    return locate_first_screen(s, extent.screen);
}

// Seeks forward from the last recorded header to the header of the screen,
// recording every header passed. False when the file ends first or a
// position cannot be recorded.
bool scan_to(std::int16_t screen) {
    const std::int32_t from = state.scan_mark > 0 ? state.screen_offsets[state.scan_mark] : 0;
    if (std::fseek(state.file, from, SEEK_SET) != 0) return false;
    while (read_line(state.file)) {
        if (!is_dot_line()) continue;
        const std::int16_t n = header_number();
        if (n <= 0) continue;
        const std::int32_t pos = position(state.file);
        if (pos < 0 || !record_screen(n, pos)) return false;
        state.scan_mark = n;
        if (n == screen) return true;
    }
    return false;
}

// Whether the line ends in CR LF.
bool ends_in_crlf() {
    return line_length > 1 && line[line_length - 2] == '\r' && line[line_length - 1] == '\n';
}

} // namespace

std::FILE* help_open(const char* path, int& error, const char*& reason) {
    error = 0;
    reason = nullptr;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        reason = "not a plain file";
    } else if (st.st_size > kHelpFileLimit) {
        reason = "larger than a help file can be (64 MiB)";
    } else {
        // A plain file never blocks; reads wait as they always do.
        (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (std::FILE* f = fdopen(fd, "rb"); f != nullptr) return f;
        error = errno;
    }
    ::close(fd);
    return nullptr;
}

HelpState* help_state() {
    return loaded ? &state : nullptr;
}

std::int16_t help_load(std::FILE* file, HelpDisplay display, std::uint16_t text_limit,
                       const HelpPlacement* placement) {
    if (file == nullptr || display == nullptr || loaded) return HELP_BAD_CALL;
    state = HelpState{};
    state.file = file;
    state.display = display;
    state.text_limit = text_limit;
    state.placement = placement;
    if (const std::int16_t result = load_index(state); result != HELP_OK) {
        release();
        return result;
    }
    loaded = true;
    HelpHook = help_show;
    return HELP_OK;
}

std::int16_t help_lookup(std::int16_t chapter, std::int16_t paragraph) {
    if (!loaded || chapter < 1 || chapter > state.chapter_count) return -1;
    const std::int16_t* row = state.index + (chapter - 1) * state.paragraph_slots;
    if (paragraph <= 0 || paragraph >= state.paragraph_slots || row[paragraph] <= 0) paragraph = 0;
    return row[paragraph] > 0 ? row[paragraph] : std::int16_t{-1};
}

std::int16_t help_read_screen(std::int16_t screen) {
    if (!loaded) return 0;
    if (screen == state.current_screen) return 1;

    if (screen > state.scan_mark) {
        if (!scan_to(screen)) return 0;
    } else {
        const std::int32_t at =
            screen >= 0 && screen < state.screen_offset_count ? state.screen_offsets[screen] : 0;
        if (at <= 0 || std::fseek(state.file, at, SEEK_SET) != 0) return 0;
    }

    // Title: the first line that is not a comment. A header with nothing
    // after it names no readable screen.
    do {
        if (!read_line(state.file)) return 0;
    } while (is_screen_comment());
    int title_length = line_length;
    if (ends_in_crlf())
        title_length -= 2;
    else if (line[title_length - 1] == '\n')
        title_length -= 1;
    std::memcpy(state.title, line, static_cast<std::size_t>(title_length));
    state.title[title_length] = '\0';

    // Text: lines up to the next full-stop line, while the bytes as read
    // stay below the limit. Appended bytes never exceed that total, so the
    // text and its terminator always fit the buffer.
    std::size_t total = 0, used = 0;
    while (read_line(state.file)) {
        if (line[0] == '.') {
            if (is_screen_comment()) continue;
            break;
        }
        std::size_t length = static_cast<std::size_t>(line_length);
        if (ends_in_crlf()) {
            line[line_length - 2] = '\n';
            length -= 1;
        }
        total += static_cast<std::size_t>(line_length);
        if (total >= state.text_limit) break;
        std::memcpy(state.text + used, line, length);
        used += length;
    }
    state.text[used] = '\0';

    state.current_screen = screen;
    return 1;
}

void help_reset() {
    release();
    HelpHook = nullptr;
}
