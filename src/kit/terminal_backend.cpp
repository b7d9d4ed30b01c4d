#include "kit/terminal_backend.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>
// term.h names every capability by a macro; this one is also a name of ours.
#undef cursor_visible

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "kit/cp437.h"
#include "kit/display.h"
#include "kit/keys.h"

namespace kit {

namespace {

// PC colour (low three bits) to the terminal's colour index: the PC orders
// blue, green, red where ANSI orders red, green, blue. The bright bit adds 8.
constexpr short kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1002l\x1b[?1000l";

constexpr const char* kNotice[] = {
    "Quillok needs a terminal of at least 80 columns and 25 rows.",
    "Resize this window, or press Q to quit.",
};

// What the signal handlers need, set up while the terminal is open. Only
// plain data, so that a handler can use it.
struct SignalState {
    volatile sig_atomic_t active = 0;    // the terminal is in the program's modes
    volatile sig_atomic_t resized = 0;   // SIGWINCH came
    volatile sig_atomic_t continued = 0; // the process went on after a stop
    int tty_fd = -1;
    int wake_read = -1; // self-pipe: a handler wakes a waiting read_event
    int wake_write = -1;
    termios shell_modes{}; // the terminal's modes before the program
    // Mouse reporting off, attributes normal, cursor shown.
    char reset[160] = {};
    std::size_t reset_len = 0;
    // Leaving the program's screen: the alternate screen, or the last line.
    char leave[96] = {};
    std::size_t leave_len = 0;
};

SignalState sig_state;

struct sigaction old_winch, old_tstp, old_cont;

void write_all(int fd, const char* s, std::size_t n) noexcept {
    while (n > 0) {
        const ssize_t w = ::write(fd, s, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}

void wake() noexcept {
    const int saved = errno;
    if (sig_state.wake_write >= 0) {
        const char c = 'w';
        [[maybe_unused]] ssize_t w = ::write(sig_state.wake_write, &c, 1);
    }
    errno = saved;
}

void on_winch(int) {
    sig_state.resized = 1;
    wake();
}

// Continued after any stop: the shell may have drawn over the screen, and
// the size may have changed meanwhile.
void on_cont(int) {
    sig_state.resized = 1;
    wake();
}

// Ctrl-Z: hand the terminal back, stop, and take it again when continued.
void on_tstp(int) {
    const int saved = errno;
    if (sig_state.active) {
        write_all(sig_state.tty_fd, sig_state.reset, sig_state.reset_len);
        write_all(sig_state.tty_fd, sig_state.leave, sig_state.leave_len);
        tcsetattr(sig_state.tty_fd, TCSADRAIN, &sig_state.shell_modes);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    struct sigaction ours {};
    sigaction(SIGTSTP, &dfl, &ours);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    // Here again after SIGCONT.
    sigaction(SIGTSTP, &ours, nullptr);
    if (sig_state.active) sig_state.continued = 1;
    wake();
    errno = saved;
}

void catch_signal(int sig, void (*handler)(int), struct sigaction* old) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // Restarted calls: a resize during a file write must not fail the write.
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, old);
}

bool valid_cap(const char* s) {
    return s != nullptr && s != reinterpret_cast<char*>(-1);
}

void append(char* buf, std::size_t size, std::size_t& len, const char* s) {
    if (!valid_cap(s)) return;
    const std::size_t n = std::strlen(s);
    if (len + n > size) return; // an odd terminfo entry: better nothing than a cut sequence
    std::memcpy(buf + len, s, n);
    len += n;
}

// TERM as it may be shown in a message: printable ASCII only.
void describe_term(const char* term, char* out, std::size_t size) {
    if (term == nullptr) {
        std::snprintf(out, size, "TERM is not set");
        return;
    }
    std::size_t n = std::snprintf(out, size, "TERM=");
    for (const char* p = term; *p != '\0' && n + 1 < size; ++p)
        out[n++] = (*p >= 0x20 && *p < 0x7F) ? *p : '?';
    out[n] = '\0';
}

[[noreturn]] void cannot_show(const char* term) {
    char what[80];
    describe_term(term, what, sizeof what);
    std::fprintf(stderr,
                 "quillok: this terminal (%s) cannot show full-screen text; run it in a terminal "
                 "such as xterm\n",
                 what);
    std::exit(2);
}

// Whether terminfo knows the terminal and it can place the cursor.
bool terminal_usable(const char* term, int fd) {
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return false;
    int err = 0;
    if (setupterm(term, fd, &err) != OK) return false;
    const bool usable = valid_cap(tigetstr("cup")) && tigetflag("hc") <= 0 && tigetflag("gn") <= 0;
    del_curterm(cur_term);
    return usable;
}

bool locale_is_utf8() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr &&
           (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

chtype acs_of(LineGlyph g) {
    switch (g) {
    case LineGlyph::HLine:
        return ACS_HLINE;
    case LineGlyph::VLine:
        return ACS_VLINE;
    case LineGlyph::ULCorner:
        return ACS_ULCORNER;
    case LineGlyph::URCorner:
        return ACS_URCORNER;
    case LineGlyph::LLCorner:
        return ACS_LLCORNER;
    case LineGlyph::LRCorner:
        return ACS_LRCORNER;
    case LineGlyph::LTee:
        return ACS_LTEE;
    case LineGlyph::RTee:
        return ACS_RTEE;
    case LineGlyph::TTee:
        return ACS_TTEE;
    case LineGlyph::BTee:
        return ACS_BTEE;
    case LineGlyph::Plus:
        return ACS_PLUS;
    case LineGlyph::Board:
        return ACS_BOARD;
    case LineGlyph::CkBoard:
        return ACS_CKBOARD;
    case LineGlyph::Block:
        return ACS_BLOCK;
    case LineGlyph::None:
        break;
    }
    return 0;
}

long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

void TerminalBackend::restore_after_signal(bool leave_screen) noexcept {
    if (!sig_state.active) return;
    sig_state.active = 0;
    write_all(sig_state.tty_fd, sig_state.reset, sig_state.reset_len);
    if (leave_screen) write_all(sig_state.tty_fd, sig_state.leave, sig_state.leave_len);
    tcsetattr(sig_state.tty_fd, TCSADRAIN, &sig_state.shell_modes);
}

void TerminalBackend::open() {
    if (screen_ != nullptr || sig_state.tty_fd >= 0) return;

    std::setlocale(LC_ALL, "");
    // Numbers are formatted the same in every locale.
    std::setlocale(LC_NUMERIC, "C");
    utf8_ = locale_is_utf8();

    const char* term = std::getenv("TERM");
    if (!terminal_usable(term, STDOUT_FILENO)) cannot_show(term);

    // The terminal is standard input and output, or else the controlling
    // terminal, so that redirected output still leaves the screen usable.
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        in_ = stdin;
        out_ = stdout;
        own_files_ = false;
    } else {
        const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "quillok: no terminal to show full-screen text on; run it in a "
                                 "terminal such as xterm\n");
            std::exit(2);
        }
        out_ = fdopen(fd, "w");
        in_ = fdopen(dup(fd), "r");
        own_files_ = true;
    }
    in_fd_ = fileno(in_);
    const int tty_fd = fileno(out_);
    tcgetattr(tty_fd, &sig_state.shell_modes);

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        sig_state.wake_read = pipe_fds[0];
        sig_state.wake_write = pipe_fds[1];
    }
    // Before newterm, so that ncurses leaves these signals to us.
    catch_signal(SIGWINCH, on_winch, &old_winch);
    catch_signal(SIGCONT, on_cont, &old_cont);
    sigaction(SIGTSTP, nullptr, &old_tstp);
    if (old_tstp.sa_handler != SIG_IGN) catch_signal(SIGTSTP, on_tstp, nullptr);

    screen_ = newterm(term, out_, in_);
    if (screen_ == nullptr) {
        sigaction(SIGWINCH, &old_winch, nullptr);
        sigaction(SIGCONT, &old_cont, nullptr);
        sigaction(SIGTSTP, &old_tstp, nullptr);
        cannot_show(term);
    }
    set_term(screen_);
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    // Updates are never cut short for pending input: presents are cheap and
    // what is shown must be the whole screen.
    typeahead(-1);

    // Ctrl-S and Ctrl-Q are keys, not flow control. Ctrl-C stays SIGINT.
    termios modes{};
    tcgetattr(tty_fd, &modes);
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    modes.c_lflag |= ISIG;
    tcsetattr(tty_fd, TCSADRAIN, &modes);
    def_prog_mode();

    setup_colours();

    sig_state.reset_len = 0;
    append(sig_state.reset, sizeof sig_state.reset, sig_state.reset_len, kMouseOff);
    append(sig_state.reset, sizeof sig_state.reset, sig_state.reset_len, tigetstr("sgr0"));
    append(sig_state.reset, sizeof sig_state.reset, sig_state.reset_len, tigetstr("cnorm"));
    sig_state.leave_len = 0;
    if (const char* rmcup = tigetstr("rmcup"); valid_cap(rmcup)) {
        append(sig_state.leave, sizeof sig_state.leave, sig_state.leave_len, rmcup);
    } else {
        // No alternate screen: to the last line (terminals stop the cursor at
        // the bottom), then a fresh line for the shell.
        append(sig_state.leave, sizeof sig_state.leave, sig_state.leave_len,
               tiparm(tigetstr("cup"), 999, 0));
        append(sig_state.leave, sizeof sig_state.leave, sig_state.leave_len, "\r\n");
    }

    parser_ = InputParser(utf8_);
    add_terminfo_keys();
    escape_delay_ = escape_delay_ms(std::getenv("ESCDELAY"));

    sig_state.tty_fd = tty_fd;
    sig_state.resized = 0;
    sig_state.continued = 0;
    sig_state.active = 1;
    write_all(tty_fd, kMouseOn, sizeof kMouseOn - 1);

    shown_valid_ = false;
    cursor_shown_ = -1;
    redraw();
}

void TerminalBackend::setup_colours() {
    std::fill(std::begin(pairs_), std::end(pairs_), short{0});
    next_pair_ = 1;
    colour_mode_ = ColourMode::Mono;
    if (!has_colors() || start_color() != OK) return;
    colour_mode_ = COLORS >= 16 ? ColourMode::Sixteen : ColourMode::Eight;
}

void TerminalBackend::add_terminfo_keys() {
    static constexpr struct {
        const char* cap;
        int key;
    } kCaps[] = {
        {"kcuu1", kKeyUp},        {"kcud1", kKeyDown},     {"kcub1", kKeyLeft},
        {"kcuf1", kKeyRight},     {"khome", kKeyHome},     {"kend", kKeyEnd},
        {"kpp", kKeyPgUp},        {"knp", kKeyPgDn},       {"kich1", kKeyInsert},
        {"kdch1", kKeyDelete},    {"kf1", kKeyF1},         {"kbs", kKeyBackspace},
        {"kcbt", kKeyShiftTab},   {"kent", kKeyEnter},     {"kLFT5", kKeyCtrlLeft},
        {"kRIT5", kKeyCtrlRight}, {"kHOM5", kKeyCtrlHome}, {"kEND5", kKeyCtrlEnd},
    };
    for (const auto& c : kCaps) {
        const char* s = tigetstr(c.cap);
        if (valid_cap(s)) parser_.add_sequence(s, c.key);
    }
}

short TerminalBackend::pair_for(int fg, int bg) {
    // Eight colours make 64 combinations, one more than the 63 pairs that
    // such terminals have besides pair 0, which ncurses takes as light grey
    // on black: that one goes to pair 0.
    if (fg == 7 && bg == 0 && COLOR_PAIRS <= 8 * 8) return 0;
    short& pair = pairs_[fg * 8 + bg];
    if (pair == 0 && next_pair_ < COLOR_PAIRS && next_pair_ <= 0x7FFF) {
        const short fg_index = static_cast<short>(kPcToAnsi[fg & 7] + ((fg & 8) != 0 ? 8 : 0));
        if (init_pair(static_cast<short>(next_pair_), fg_index, kPcToAnsi[bg]) == OK)
            pair = static_cast<short>(next_pair_++);
    }
    return pair; // 0, the terminal's own colours, once the pairs have run out
}

void TerminalBackend::draw_cell(int row, int col, const Cell& cell) {
    const int fg = cell.attr & 0x0F;
    const int bg = (cell.attr >> 4) & 0x07;
    unsigned char ch = cell.ch;
    attr_t attrs = A_NORMAL;
    short pair = 0;
    switch (colour_mode_) {
    case ColourMode::Sixteen:
        pair = pair_for(fg, bg);
        break;
    case ColourMode::Eight:
        pair = pair_for(fg & 7, bg);
        if ((fg & 8) != 0) attrs |= A_BOLD;
        break;
    case ColourMode::Mono:
        // As the PC's monochrome mode 7 shows the attributes.
        if ((fg & 7) == 0 && bg == 7)
            attrs |= A_REVERSE;
        else if ((fg & 7) == 0 && bg == 0)
            ch = ' '; // invisible
        else if ((fg & 7) == 1 && bg == 0)
            attrs |= A_UNDERLINE;
        if ((fg & 8) != 0 && !((fg & 7) == 0 && bg == 0)) attrs |= A_BOLD;
        break;
    }
    const int y = top_ + row;
    const int x = left_ + col;
    if (utf8_) {
        const wchar_t text[2] = {static_cast<wchar_t>(cp437_to_unicode(ch)), L'\0'};
        cchar_t cc{};
        setcchar(&cc, text, attrs, pair, nullptr);
        mvwadd_wch(stdscr, y, x, &cc);
    } else {
        chtype glyph = acs_of(cp437_line_glyph(ch));
        if (glyph == 0) glyph = static_cast<unsigned char>(cp437_to_ascii(ch));
        mvwaddch(stdscr, y, x, glyph | attrs | static_cast<chtype>(COLOR_PAIR(pair)));
    }
}

void TerminalBackend::draw_notice() {
    // Each line word-wrapped to the terminal's width, the block centred.
    char wrapped[8][kCols + 1];
    int count = 0;
    const int width = std::max(1, std::min(COLS, kCols));
    for (const char* text : kNotice) {
        const char* p = text;
        while (*p != '\0' && count < 8) {
            int n = static_cast<int>(std::strlen(p));
            if (n > width) {
                n = width;
                while (n > 0 && p[n] != ' ')
                    --n;
                if (n == 0) n = width;
            }
            std::memcpy(wrapped[count], p, static_cast<std::size_t>(n));
            wrapped[count][n] = '\0';
            ++count;
            p += n;
            while (*p == ' ')
                ++p;
        }
    }
    const int first = std::max(0, (LINES - count) / 2);
    for (int i = 0; i < count && first + i < LINES; ++i) {
        const int len = static_cast<int>(std::strlen(wrapped[i]));
        mvwaddnstr(stdscr, first + i, std::max(0, (COLS - len) / 2), wrapped[i], COLS);
    }
}

void TerminalBackend::place_cursor() {
    const bool visible = !too_small_ && wanted_.cursor_visible() && wanted_.cursor_row() >= 0 &&
                         wanted_.cursor_row() < kRows && wanted_.cursor_col() >= 0 &&
                         wanted_.cursor_col() < kCols;
    if (visible) {
        leaveok(stdscr, FALSE);
        wmove(stdscr, top_ + wanted_.cursor_row(), left_ + wanted_.cursor_col());
    } else {
        leaveok(stdscr, TRUE);
    }
    const int want = visible ? 1 : 0;
    if (want != cursor_shown_) {
        curs_set(want);
        cursor_shown_ = want;
    }
}

void TerminalBackend::update() {
    place_cursor();
    wnoutrefresh(stdscr);
    doupdate();
}

void TerminalBackend::redraw() {
    too_small_ = LINES < kRows || COLS < kCols;
    top_ = too_small_ ? 0 : (LINES - kRows) / 2;
    left_ = too_small_ ? 0 : (COLS - kCols) / 2;
    werase(stdscr);
    clearok(curscr, TRUE);
    if (too_small_) {
        draw_notice();
        shown_valid_ = false;
    } else {
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c)
                draw_cell(r, c, wanted_.at(r, c));
        shown_ = wanted_;
        shown_valid_ = true;
    }
    update();
}

void TerminalBackend::handle_signals() {
    if (sig_state.wake_read >= 0) {
        char buf[64];
        while (::read(sig_state.wake_read, buf, sizeof buf) > 0) {
        }
    }
    bool again = false;
    if (sig_state.continued) {
        // The stop handed the terminal back behind ncurses' back: leave its
        // way too, so that the next update takes the terminal again.
        sig_state.continued = 0;
        endwin();
        sig_state.active = 1;
        write_all(sig_state.tty_fd, kMouseOn, sizeof kMouseOn - 1);
        cursor_shown_ = -1;
        again = true;
    }
    if (sig_state.resized) {
        sig_state.resized = 0;
        winsize ws{};
        if (ioctl(sig_state.tty_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
            resize_term(ws.ws_row, ws.ws_col);
        again = true;
    }
    if (again) redraw();
}

void TerminalBackend::present(const VScreen& screen) {
    if (screen_ == nullptr) return;
    wanted_ = screen;
    handle_signals();
    if (too_small_) return;
    if (!shown_valid_) {
        redraw();
        return;
    }
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c)
            if (!(wanted_.at(r, c) == shown_.at(r, c))) draw_cell(r, c, wanted_.at(r, c));
    shown_ = wanted_;
    update();
}

bool TerminalBackend::to_screen(MouseEvent& m) const {
    if (too_small_) return false;
    m.row -= top_;
    m.col -= left_;
    const bool inside = m.row >= 0 && m.row < kRows && m.col >= 0 && m.col < kCols;
    if (m.action == MouseAction::Press) return inside;
    // A drag or release beyond the edge still ends or moves what the press
    // began: it counts at the nearest cell.
    m.row = std::clamp(m.row, 0, kRows - 1);
    m.col = std::clamp(m.col, 0, kCols - 1);
    return true;
}

Event TerminalBackend::read_event() {
    if (screen_ == nullptr) return key_event(kKeyEsc);
    for (;;) {
        handle_signals();
        Event e;
        while (parser_.next(e)) {
            if (too_small_) {
                if (e.type == Event::Type::Key &&
                    (key_char(e.key) == 'q' || key_char(e.key) == 'Q'))
                    raise(SIGINT);
                continue;
            }
            if (e.type == Event::Type::Mouse && !to_screen(e.mouse)) continue;
            return e;
        }
        pollfd fds[2] = {{in_fd_, POLLIN, 0}, {sig_state.wake_read, POLLIN, 0}};
        const int ready =
            poll(fds, sig_state.wake_read >= 0 ? 2 : 1, parser_.waiting() ? escape_delay_ : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return key_event(kKeyEsc);
        }
        if (ready == 0) {
            parser_.expire();
            continue;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buf[256];
            const ssize_t n = ::read(in_fd_, buf, sizeof buf);
            if (n > 0) {
                parser_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // The terminal is gone. SIGHUP ends the run as when the
                // terminal hangs up; inside a hold it comes at the hold's end,
                // and Esc meanwhile backs out of every screen.
                raise(SIGHUP);
                if (!signals_held()) {
                    signal(SIGHUP, SIG_DFL);
                    raise(SIGHUP);
                }
                return key_event(kKeyEsc);
            }
        }
    }
}

void TerminalBackend::pause_ms(int ms) {
    if (screen_ == nullptr || ms <= 0) return;
    const long end = now_ms() + ms;
    for (long left = ms; left > 0; left = end - now_ms()) {
        pollfd fd = {sig_state.wake_read, POLLIN, 0};
        if (poll(&fd, sig_state.wake_read >= 0 ? 1 : 0, static_cast<int>(left)) > 0)
            handle_signals();
    }
}

void TerminalBackend::close() {
    if (screen_ == nullptr) return;
    const int tty_fd = sig_state.tty_fd;
    curs_set(1);
    wattrset(stdscr, A_NORMAL);
    endwin();
    write_all(tty_fd, sig_state.reset, sig_state.reset_len);
    tcsetattr(tty_fd, TCSADRAIN, &sig_state.shell_modes);
    sig_state.active = 0;
    delscreen(screen_);
    screen_ = nullptr;

    sigaction(SIGWINCH, &old_winch, nullptr);
    sigaction(SIGCONT, &old_cont, nullptr);
    sigaction(SIGTSTP, &old_tstp, nullptr);
    if (sig_state.wake_read >= 0) ::close(sig_state.wake_read);
    if (sig_state.wake_write >= 0) ::close(sig_state.wake_write);
    sig_state.wake_read = sig_state.wake_write = -1;
    sig_state.tty_fd = -1;
    if (own_files_) {
        std::fclose(out_);
        std::fclose(in_);
    } else {
        std::fflush(out_);
    }
    out_ = in_ = nullptr;
    in_fd_ = -1;
}

} // namespace kit
