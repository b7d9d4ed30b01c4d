// The terminal backend: taking the terminal and handing it back, and
// reading keys and the mouse. Drawing is in terminal_draw.cpp, the signals
// that come while the terminal is taken in terminal_signals.cpp.
#include "kit/terminal/terminal_backend.h"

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

#include "core/secrets.h"
#include "core/signals.h"
#include "kit/keys.h"
#include "kit/terminal/terminal_display.h"
#include "kit/terminal/terminal_signals.h"
#include "kit/window.h"

namespace kit {

namespace {

constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1002l\x1b[?1000l";

constexpr DisplayTexts kDefaultTexts = {
    .too_small = "This program needs a terminal of at least 80 columns and 24 rows.\n"
                 "Resize this window, or press Q to quit.",
    .cannot_show =
        "this terminal (%s) cannot show full-screen text; run it in a terminal such as xterm",
    .no_terminal = "no terminal to show full-screen text on; run it in a terminal such as xterm",
};

DisplayTexts texts = kDefaultTexts;
void (*quit_hook)() = nullptr;

bool valid_cap(const char* s) {
    return s != nullptr && s != reinterpret_cast<char*>(-1);
}

// A terminfo string, or nullptr where the terminal has none.
const char* cap(const char* name) {
    const char* s = tigetstr(name);
    return valid_cap(s) ? s : nullptr;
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

// The caller's line on stderr, with what in place of its first "%s"; the
// text is not taken as a printf format.
[[noreturn]] void give_up(const char* text, const char* what) {
    const char* at = std::strstr(text, "%s");
    if (at == nullptr) {
        std::fputs(text, stderr);
    } else {
        std::fwrite(text, 1, static_cast<std::size_t>(at - text), stderr);
        std::fputs(what, stderr);
        std::fputs(at + 2, stderr);
    }
    std::fputc('\n', stderr);
    std::exit(2);
}

[[noreturn]] void cannot_show(const char* term) {
    char what[80];
    describe_term(term, what, sizeof what);
    give_up(texts.cannot_show, what);
}

[[noreturn]] void no_terminal() {
    give_up(texts.no_terminal, "");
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

// The user's locale, but numbers formatted the same in every locale; true
// when it is UTF-8.
bool use_locale() {
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr &&
           (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

// Ctrl-S and Ctrl-Q are keys, not flow control. Ctrl-C stays SIGINT (but
// on the notice, set_interrupt_key). The modes so set are what curses
// returns to after a stop.
void keys_are_keys(int tty_fd) {
    termios modes{};
    tcgetattr(tty_fd, &modes);
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    modes.c_lflag |= ISIG;
    tcsetattr(tty_fd, TCSADRAIN, &modes);
    def_prog_mode();
}

// The bytes with which a signal hands the terminal back, taken from
// terminfo now, since a handler cannot ask it.
void prepare_hand_back() {
    terminal_signals::clear_hand_back();
    terminal_signals::add_reset(kMouseOff);
    terminal_signals::add_reset(cap("sgr0"));
    terminal_signals::add_reset(cap("cnorm"));
    if (const char* rmcup = cap("rmcup")) {
        terminal_signals::add_leave(rmcup);
    } else {
        // No alternate screen: to the last line (terminals stop the cursor at
        // the bottom), then a fresh line for the shell.
        const char* to_last = tiparm(tigetstr("cup"), 999, 0);
        terminal_signals::add_leave(valid_cap(to_last) ? to_last : nullptr);
        terminal_signals::add_leave("\r\n");
    }
}

long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

void set_display_texts(const DisplayTexts& given) {
    texts.too_small = given.too_small != nullptr ? given.too_small : kDefaultTexts.too_small;
    texts.cannot_show =
        given.cannot_show != nullptr ? given.cannot_show : kDefaultTexts.cannot_show;
    texts.no_terminal =
        given.no_terminal != nullptr ? given.no_terminal : kDefaultTexts.no_terminal;
}

void set_quit_request(void (*hook)()) {
    quit_hook = hook;
}

void TerminalBackend::open() {
    if (screen_ != nullptr || terminal_signals::caught()) return;
    notice_ = texts.too_small;
    interrupt_on_ = true;
    utf8_ = use_locale();
    const char* term = std::getenv("TERM");
    if (!terminal_usable(term, STDOUT_FILENO)) cannot_show(term);
    open_tty();
    // Before newterm, so that ncurses leaves these signals to us.
    terminal_signals::catch_signals(fileno(out_));
    start_curses(term);
    keys_are_keys(fileno(out_));
    const char* acsc = cap("acsc");
    acsc_ = acsc != nullptr ? acsc : "";
    setup_colours();
    prepare_hand_back();
    start_input();
    take_screen();
}

// The terminal is standard input and output, or else the controlling
// terminal, so that redirected output still leaves the screen usable.
void TerminalBackend::open_tty() {
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        in_ = stdin;
        out_ = stdout;
        own_files_ = false;
    } else {
        // Two streams on the one terminal, each with a descriptor of its
        // own; without either (no descriptor or no memory left) there is
        // no terminal to drive, and nothing opened stays open.
        const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) no_terminal();
        const int in_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        std::FILE* out = fdopen(fd, "w");
        std::FILE* in = in_fd >= 0 ? fdopen(in_fd, "r") : nullptr;
        if (out == nullptr || in == nullptr) {
            if (out != nullptr)
                std::fclose(out);
            else
                ::close(fd);
            if (in == nullptr && in_fd >= 0) ::close(in_fd);
            no_terminal();
        }
        out_ = out;
        in_ = in;
        own_files_ = true;
    }
    in_fd_ = fileno(in_);
}

void TerminalBackend::start_curses(const char* term) {
    screen_ = newterm(term, out_, in_);
    if (screen_ == nullptr) {
        terminal_signals::uncatch_signals();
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
}

// Keys come as raw bytes, decoded by the parser with the terminal's own
// sequences added to the common ones.
void TerminalBackend::start_input() {
    parser_ = InputParser(utf8_);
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
    for (const auto& c : kCaps)
        if (const char* s = cap(c.cap)) parser_.add_sequence(s, c.key);
    escape_delay_ = escape_delay_ms(std::getenv("ESCDELAY"));
}

// From here on a signal hands the terminal back; the mouse is reported and
// the whole screen drawn.
void TerminalBackend::take_screen() {
    terminal_signals::activate();
    terminal_signals::write_tty(kMouseOn, sizeof kMouseOn - 1);
    shown_valid_ = false;
    cursor_shown_ = -1;
    redraw();
}

void TerminalBackend::handle_signals() {
    const terminal_signals::Noted noted = terminal_signals::take_noted();
    if (noted.continued) {
        // The stop handed the terminal back behind ncurses' back: leave its
        // way too, so that the next update takes the terminal again.
        endwin();
        terminal_signals::resume();
        terminal_signals::write_tty(kMouseOn, sizeof kMouseOn - 1);
        cursor_shown_ = -1;
    }
    if (noted.resized) {
        winsize ws{};
        if (ioctl(fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
            resize_term(ws.ws_row, ws.ws_col);
    }
    if (noted.continued || noted.resized) redraw();
}

bool TerminalBackend::to_screen(MouseEvent& m) const {
    if (too_small_) return false;
    m.row -= top_;
    m.col -= left_;
    // A press in the margin around the screen keeps its place beyond the
    // screen's edge, where no window is: it is a click outside the window.
    if (m.action == MouseAction::Press) return true;
    // A drag or release beyond the edge still ends or moves what the press
    // began: it counts at the nearest cell.
    m.row = std::clamp(m.row, 0, rows_ - 1);
    m.col = std::clamp(m.col, 0, kCols - 1);
    return true;
}

// While Ctrl-C is a key (on the notice) it reaches us as its byte.
void TerminalBackend::set_interrupt_key(bool on) {
    if (on == interrupt_on_ || screen_ == nullptr) return;
    termios modes{};
    if (tcgetattr(in_fd_, &modes) != 0) return;
    if (on)
        modes.c_lflag |= ISIG;
    else
        modes.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    tcsetattr(in_fd_, TCSADRAIN, &modes);
    def_prog_mode(); // what curses returns to after a stop
    interrupt_on_ = on;
}

bool TerminalBackend::notice_key(const Event& e) {
    if (e.type != Event::Type::Key) return false;
    const unsigned char c = key_char(e.key);
    return c == 'q' || c == 'Q' || e.key == kKeyCtrlC;
}
Event TerminalBackend::read_event() {
    if (screen_ == nullptr) return key_event(kKeyEsc);
    for (;;) {
        handle_signals();
        if (relayout_) {
            // The terminal shows another number of rows: the windows that
            // fit them are laid out again, and the screen presented anew.
            relayout_ = false;
            kit::redraw();
        }
        Event e;
        while (parser_.next(e)) {
            if (e.type == Event::Type::Key && e.key == kKeyCtrlL) {
                redraw(); // what another program wrote over the screen goes
                continue;
            }
            if (too_small_) {
                if (!notice_key(e)) continue;
                if (quit_hook == nullptr) {
                    raise(SIGINT);
                    continue;
                }
                quit_hook();
                return key_event(kKeyEsc);
            }
            if (e.type == Event::Type::Mouse && !to_screen(e.mouse)) continue;
            return e;
        }
        const int wake = terminal_signals::wake_fd();
        pollfd fds[2] = {{in_fd_, POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = poll(fds, wake >= 0 ? 2 : 1, parser_.waiting() ? escape_delay_ : -1);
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
                core::wipe(buf, sizeof buf); // typed bytes may be a pass phrase
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // The terminal is gone. SIGHUP ends the run as when the
                // terminal hangs up; inside a hold it comes at the hold's end,
                // and Esc meanwhile backs out of every screen.
                raise(SIGHUP);
                if (!core::signals_held()) {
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
        const int wake = terminal_signals::wake_fd();
        pollfd fd = {wake, POLLIN, 0};
        if (poll(&fd, wake >= 0 ? 1 : 0, static_cast<int>(left)) > 0) handle_signals();
    }
}

void TerminalBackend::poll_input() {
    if (screen_ == nullptr) return;
    handle_signals();
    // Keys typed on a screen the program draws wait in the terminal for
    // the next read; on the notice they are the notice's own.
    if (!too_small_) return;
    for (;;) {
        Event e;
        while (parser_.next(e))
            if (notice_key(e)) raise(SIGINT); // no screen waits to be given Esc
        pollfd fd = {in_fd_, POLLIN, 0};
        if (poll(&fd, 1, 0) <= 0 || (fd.revents & POLLIN) == 0) return;
        char buf[256];
        const ssize_t n = ::read(in_fd_, buf, sizeof buf);
        if (n <= 0) return; // a terminal gone is the next read_event's to tell
        parser_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        core::wipe(buf, sizeof buf);
    }
}

void TerminalBackend::beep() {
    if (screen_ != nullptr) ::beep();
}

void TerminalBackend::close() {
    if (screen_ == nullptr) return;
    curs_set(1);
    wattrset(stdscr, A_NORMAL);
    endwin();
    terminal_signals::hand_back();
    delscreen(screen_);
    screen_ = nullptr;
    terminal_signals::uncatch_signals();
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
