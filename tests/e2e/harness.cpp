#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vterm.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// What the PC shows for each byte of code page 437.
constexpr std::array<char16_t, 256> kCp437 = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0, // F8
};

// Code points that look like a code page 437 glyph without being the one
// above (fonts and the DEC line-drawing set use them).
constexpr std::pair<char32_t, unsigned char> kCp437Alikes[] = {
    {0x03B2, 0xE1}, // Greek beta for sharp s
    {0x03BC, 0xE6}, // Greek mu for micro sign
    {0x2126, 0xEA}, // ohm sign for omega
    {0x2211, 0xE4}, // n-ary summation for sigma
    {0x2205, 0xED}, // empty set for phi
    {0x03D5, 0xED}, // phi symbol
    {0x2208, 0xEE}, // element of for epsilon
    {0x25C6, 0x04}, // DEC diamond
};

// The program's colour order: PC colour c is terminal colour kPcToAnsi[c]
// (the mapping swaps bits 0 and 2, so it is its own inverse).
constexpr std::array<int, 8> kPcToAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

int pc_from_index(int index) {
    return kPcToAnsi[index & 7] | (index & 8);
}

int ms_until(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    if (left > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(left);
}

void sleep_ms(int ms) {
    if (ms > 0) poll(nullptr, 0, ms);
}

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

VTermScreenCell get_cell(VTermScreen* screen, int row, int col) {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen, VTermPos{row, col}, &c);
    return c;
}

// The 0-15 colour nearest to an RGB or 256-colour value, by the palette.
int nearest_index(VTermState* state, VTermScreen* screen, VTermColor colour) {
    vterm_screen_convert_color_to_rgb(screen, &colour);
    int best = 0;
    long best_dist = std::numeric_limits<long>::max();
    for (int i = 0; i < 16; ++i) {
        VTermColor p{};
        vterm_state_get_palette_color(state, i, &p);
        vterm_screen_convert_color_to_rgb(screen, &p);
        long dr = long{colour.rgb.red} - p.rgb.red;
        long dg = long{colour.rgb.green} - p.rgb.green;
        long db = long{colour.rgb.blue} - p.rgb.blue;
        long dist = dr * dr + dg * dg + db * db;
        if (dist < best_dist) {
            best_dist = dist;
            best = i;
        }
    }
    return best;
}

// Terminal colour 0-15 of a cell colour; default_index for the default.
int colour_index(VTermState* state, VTermScreen* screen, const VTermColor& colour, bool fg) {
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return fg ? 7 : 0;
    if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) return colour.indexed.idx;
    return nearest_index(state, screen, colour);
}

int on_settermprop(VTermProp prop, VTermValue* val, void* user) {
    switch (vterm_get_prop_type(prop)) {
    case VTERM_VALUETYPE_BOOL:
        static_cast<PtyTerm*>(user)->on_prop(prop, val->boolean);
        break;
    case VTERM_VALUETYPE_INT:
        static_cast<PtyTerm*>(user)->on_prop(prop, val->number);
        break;
    default:
        break;
    }
    return 1;
}

int on_bell_cb(void* user) {
    static_cast<PtyTerm*>(user)->on_bell();
    return 1;
}

void on_output_cb(const char* s, size_t len, void* user) {
    static_cast<PtyTerm*>(user)->on_reply(s, len);
}

const VTermScreenCallbacks kScreenCallbacks = {
    .damage = nullptr,
    .moverect = nullptr,
    .movecursor = nullptr,
    .settermprop = on_settermprop,
    .bell = on_bell_cb,
    .resize = nullptr,
    .sb_pushline = nullptr,
    .sb_popline = nullptr,
};

// The environment of the program: ours with the options applied.
std::vector<std::string> child_environment(const PtyOptions& o) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    auto apply = [&env](const std::string& name, const std::optional<std::string>& value) {
        std::string prefix = name + "=";
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
        if (value) env.push_back(prefix + *value);
    };
    apply("TERM", o.term);
    apply("LINES", std::nullopt);
    apply("COLUMNS", std::nullopt);
    if (!o.locale.empty()) apply("LC_ALL", o.locale);
    for (const auto& [name, value] : o.env)
        apply(name, value);
    return env;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

// ---------------------------------------------------------------- code page

char32_t cp437_to_unicode(unsigned char byte) {
    return kCp437[byte];
}

unsigned char unicode_to_cp437(char32_t ch) {
    static const std::unordered_map<char32_t, unsigned char> reverse = [] {
        std::unordered_map<char32_t, unsigned char> m;
        for (int b = 1; b < 256; ++b)
            m.emplace(kCp437[b], static_cast<unsigned char>(b));
        for (auto [alike, b] : kCp437Alikes)
            m.emplace(alike, b);
        return m;
    }();
    auto it = reverse.find(ch);
    return it == reverse.end() ? 0 : it->second;
}

std::string utf8_encode(char32_t ch) {
    std::string s;
    auto put = [&s](char32_t v) { s.push_back(static_cast<char>(v)); };
    if (ch < 0x80) {
        put(ch);
    } else if (ch < 0x800) {
        put(0xC0 | (ch >> 6));
        put(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        put(0xE0 | (ch >> 12));
        put(0x80 | ((ch >> 6) & 0x3F));
        put(0x80 | (ch & 0x3F));
    } else {
        put(0xF0 | (ch >> 18));
        put(0x80 | ((ch >> 12) & 0x3F));
        put(0x80 | ((ch >> 6) & 0x3F));
        put(0x80 | (ch & 0x3F));
    }
    return s;
}

std::string utf8_from_cp437(std::string_view cp437) {
    std::string s;
    for (char c : cp437)
        s += utf8_encode(cp437_to_unicode(static_cast<unsigned char>(c)));
    return s;
}

// ---------------------------------------------------------------- process

PtyTerm::PtyTerm(std::vector<std::string> argv, PtyOptions options)
    : stderr_path_(options.stderr_path), esc_pause_ms_(options.esc_pause_ms), rows_(options.rows),
      cols_(options.cols) {
    if (argv.empty()) throw std::runtime_error("PtyTerm: empty argv");

    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, on_output_cb, this);
    state_ = vterm_obtain_state(vt_);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
    vterm_screen_reset(screen_, 1);

    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> env = child_environment(options);
    std::vector<char*> envp = c_strings(env);
    std::vector<char*> args = c_strings(argv);
    int err_fd = -1;
    if (!stderr_path_.empty()) {
        err_fd = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err_fd < 0) {
            vterm_free(vt_);
            throw std::runtime_error(errno_text("PtyTerm: open " + stderr_path_));
        }
    }
    // The child reports a failed chdir or exec through this pipe; a
    // successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        if (err_fd >= 0) close(err_fd);
        vterm_free(vt_);
        throw std::runtime_error(errno_text("PtyTerm: pipe"));
    }

    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows_);
    ws.ws_col = static_cast<unsigned short>(cols_);
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
        close(report[0]);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig)
            signal(sig, SIG_DFL);
        int stage = 0;
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) stage = 1;
        if (stage == 0 && err_fd >= 0 && dup2(err_fd, STDERR_FILENO) < 0) stage = 2;
        if (stage == 0) {
            execvpe(args[0], args.data(), envp.data());
            stage = 3;
        }
        int msg[2] = {stage, errno};
        ssize_t ignored = write(report[1], msg, sizeof msg);
        (void)ignored;
        _exit(127);
    }
    int fork_errno = errno;
    close(report[1]);
    if (err_fd >= 0) close(err_fd);
    if (pid_ < 0) {
        close(report[0]);
        vterm_free(vt_);
        errno = fork_errno;
        throw std::runtime_error(errno_text("PtyTerm: forkpty"));
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    int msg[2] = {0, 0};
    ssize_t n;
    do {
        n = read(report[0], msg, sizeof msg);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof msg)) {
        waitpid(pid_, nullptr, 0);
        close(master_);
        vterm_free(vt_);
        static const char* const kStage[] = {"", "chdir ", "redirect stderr of ", "exec "};
        std::string what =
            std::string("PtyTerm: ") + kStage[msg[0]] + (msg[0] == 1 ? options.cwd : argv[0]);
        errno = msg[1];
        throw std::runtime_error(errno_text(what));
    }
}

PtyTerm::~PtyTerm() {
    if (!reaped_) {
        kill_group();
        int st = 0;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
    if (master_ >= 0) close(master_);
    vterm_free(vt_);
}

void PtyTerm::kill_group() {
    // The program leads its own session; its group holds what it started.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

bool PtyTerm::try_reap() {
    if (reaped_) return true;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r != pid_) return false;
    reaped_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    return true;
}

bool PtyTerm::running() {
    return !try_reap();
}

bool PtyTerm::finished() {
    return eof_ && try_reap();
}

void PtyTerm::kill(int sig) {
    if (!try_reap()) ::kill(pid_, sig);
}

int PtyTerm::wait_exit(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::optional<Clock::time_point> reaped_at;
    for (;;) {
        // Bounded by the deadline too: a program may never stop writing.
        while (pump(0) && Clock::now() < deadline) {
        }
        if (try_reap()) {
            if (eof_) return status_;
            // Something the program started may hold the pty open; its
            // own output is in by now.
            if (!reaped_at) reaped_at = Clock::now();
            if (Clock::now() - *reaped_at > std::chrono::milliseconds(1000)) return status_;
        }
        int left = ms_until(deadline);
        if (left == 0) {
            if (reaped_) return status_;
            kill_group();
            int st = 0;
            while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
            status_ = 128 + SIGKILL;
            return -1;
        }
        if (eof_)
            sleep_ms(std::min(left, 5));
        else
            pump(std::min(left, 20));
    }
}

std::string PtyTerm::stderr_text() const {
    if (stderr_path_.empty()) return {};
    std::ifstream in(stderr_path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---------------------------------------------------------------- output

bool PtyTerm::pump(int timeout_ms) {
    if (eof_) return false;
    pollfd p{master_, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r <= 0) return false; // timeout, or EINTR: the caller's loop goes on
    bool got = false;
    char buf[4096];
    // Bounded, so a program that never stops writing cannot hold a wait past
    // its deadline.
    for (int chunks = 0; chunks < 64; ++chunks) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) {
            feed(buf, static_cast<std::size_t>(n));
            got = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        // 0, or EIO once every holder of the slave side has closed it.
        eof_ = true;
        write_terminal("", 0); // what was held back for the rest of a sequence
        break;
    }
    return got;
}

void PtyTerm::feed(const char* bytes, std::size_t len) {
    output_.append(bytes, len);
    write_terminal(bytes, len);
    flush_replies();
}

void PtyTerm::write_terminal(const char* bytes, std::size_t len) {
    // libvterm (0.1.4) leaves a repeat of the previous character (REP,
    // CSI n b) that stops before the last column as if it had filled that
    // column: the next character then wraps, where xterm writes it in the
    // last column. Each repeat goes in alone and the cursor is set again
    // where xterm leaves it.
    unfed_.append(bytes, len);
    const std::string& s = unfed_;
    std::size_t fed = 0;
    std::size_t at = 0;
    std::size_t keep = s.size(); // from here on, a sequence may be cut
    while ((at = s.find('\x1b', at)) != std::string::npos) {
        std::size_t end = at + 1;
        if (end < s.size() && s[end] == '[') {
            ++end;
            while (end < s.size() && s[end] >= '0' && s[end] <= '9')
                ++end;
        }
        if (end == s.size()) {
            keep = at;
            break;
        }
        if (s[end] != 'b' || s[at + 1] != '[') {
            at = end;
            continue;
        }
        vterm_input_write(vt_, s.data() + fed, at - fed);
        VTermPos pos{};
        vterm_state_get_cursorpos(state_, &pos);
        const std::string digits = s.substr(at + 2, end - at - 2);
        const long count =
            digits.empty() ? 1 : std::max(1L, std::atol(digits.substr(0, 6).c_str()));
        vterm_input_write(vt_, s.data() + at, end + 1 - at);
        if (pos.col + count < cols_) {
            char cup[48];
            std::snprintf(cup, sizeof cup, "\x1b[%d;%dH", pos.row + 1,
                          pos.col + static_cast<int>(count) + 1);
            vterm_input_write(vt_, cup, std::strlen(cup));
        }
        fed = at = end + 1;
    }
    if (eof_) keep = s.size();
    vterm_input_write(vt_, s.data() + fed, keep - fed);
    unfed_.erase(0, keep);
}

void PtyTerm::flush_replies() {
    if (replies_.empty()) return;
    std::string out;
    out.swap(replies_);
    send(out);
}

bool PtyTerm::wait_for(const std::function<bool()>& pred, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Bounded by the deadline too: a program may never stop writing.
        while (pump(0) && Clock::now() < deadline) {
        }
        if (pred()) return true;
        if (finished()) return false;
        int left = ms_until(deadline);
        if (left == 0) return false;
        if (eof_)
            sleep_ms(std::min(left, 5));
        else
            pump(std::min(left, 50));
    }
}

bool PtyTerm::wait_text(const std::string& text, int timeout_ms) {
    return wait_for([&] { return has_text(text); }, timeout_ms);
}

bool PtyTerm::wait_text_at(int row, int col, const std::string& text, int timeout_ms) {
    int len = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++len;
    return wait_for(
        [&] { return in_range(row, col) && col + len <= cols_ && text_at(row, col, len) == text; },
        timeout_ms);
}

bool PtyTerm::wait_no_text(const std::string& text, int timeout_ms) {
    return wait_for([&] { return !has_text(text); }, timeout_ms);
}

bool PtyTerm::wait_idle(int quiet_ms, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int left = ms_until(deadline);
        if (eof_) return true;
        if (left == 0) return false;
        int slice = std::min(left, quiet_ms);
        if (!pump(slice) && slice == quiet_ms) return true;
    }
}

// ---------------------------------------------------------------- input

bool PtyTerm::send(std::string_view bytes) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kDefaultTimeoutMs);
    while (!bytes.empty()) {
        ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && ms_until(deadline) > 0) {
            // The program is not reading; take its output meanwhile, so
            // that neither side waits for the other.
            pollfd p{master_, POLLOUT, 0};
            if (poll(&p, 1, 20) == 0 && !eof_) {
                pollfd in{master_, POLLIN, 0};
                if (poll(&in, 1, 0) > 0) {
                    char buf[4096];
                    ssize_t got = read(master_, buf, sizeof buf);
                    if (got > 0) {
                        output_.append(buf, static_cast<std::size_t>(got));
                        write_terminal(buf, static_cast<std::size_t>(got));
                    }
                }
            }
            continue;
        }
        return false; // gone (EIO) or stuck past the deadline
    }
    return true;
}

void PtyTerm::key(Key k, int times) {
    // libvterm's keyboard encodes as xterm does, in the modes the program set.
    struct Press {
        VTermKey key;
        VTermModifier mod;
    };
    static constexpr Press kPresses[] = {
        {VTERM_KEY_ENTER, VTERM_MOD_NONE},     {VTERM_KEY_ESCAPE, VTERM_MOD_NONE},
        {VTERM_KEY_TAB, VTERM_MOD_NONE},       {VTERM_KEY_TAB, VTERM_MOD_SHIFT},
        {VTERM_KEY_BACKSPACE, VTERM_MOD_NONE}, {VTERM_KEY_UP, VTERM_MOD_NONE},
        {VTERM_KEY_DOWN, VTERM_MOD_NONE},      {VTERM_KEY_LEFT, VTERM_MOD_NONE},
        {VTERM_KEY_RIGHT, VTERM_MOD_NONE},     {VTERM_KEY_HOME, VTERM_MOD_NONE},
        {VTERM_KEY_END, VTERM_MOD_NONE},       {VTERM_KEY_PAGEUP, VTERM_MOD_NONE},
        {VTERM_KEY_PAGEDOWN, VTERM_MOD_NONE},  {VTERM_KEY_INS, VTERM_MOD_NONE},
        {VTERM_KEY_DEL, VTERM_MOD_NONE},       {VTERM_KEY_LEFT, VTERM_MOD_CTRL},
        {VTERM_KEY_RIGHT, VTERM_MOD_CTRL},
    };
    static_assert(std::size(kPresses) == static_cast<std::size_t>(Key::F1));
    Press press{VTERM_KEY_NONE, VTERM_MOD_NONE};
    if (k < Key::F1)
        press = kPresses[static_cast<int>(k)];
    else
        press.key = static_cast<VTermKey>(
            VTERM_KEY_FUNCTION(1 + static_cast<int>(k) - static_cast<int>(Key::F1)));
    for (int i = 0; i < times; ++i) {
        vterm_keyboard_key(vt_, press.key, press.mod);
        flush_replies();
        if (k == Key::Esc) {
            // Longer than the program's escape delay, so the Esc is not
            // taken as the start of a sequence with what follows.
            const auto until = Clock::now() + std::chrono::milliseconds(esc_pause_ms_);
            while (int left = ms_until(until)) {
                if (eof_)
                    sleep_ms(left);
                else
                    pump(left);
            }
        }
    }
}

void PtyTerm::send_alt(char c) {
    char seq[2] = {'\x1b', c};
    send(std::string_view(seq, 2));
}

bool PtyTerm::send_mouse(int code, int row, int col, bool release, int min_mode, const char* what) {
    if (mouse_mode_ < min_mode) {
        ADD_FAILURE() << what << " at (" << row << ", " << col
                      << ") not sent: the program has mouse reporting at mode " << mouse_mode_
                      << ", a terminal would not report it\n"
                      << dump();
        return false;
    }
    char seq[48];
    std::snprintf(seq, sizeof seq, "\x1b[<%d;%d;%d%c", code, col + 1, row + 1, release ? 'm' : 'M');
    return send(seq);
}

bool PtyTerm::mouse_press(int row, int col, int button) {
    return send_mouse(button, row, col, false, VTERM_PROP_MOUSE_CLICK, "mouse press");
}

bool PtyTerm::mouse_drag(int row, int col, int button) {
    return send_mouse(button + 32, row, col, false, VTERM_PROP_MOUSE_DRAG, "mouse drag");
}

bool PtyTerm::mouse_release(int row, int col, int button) {
    return send_mouse(button, row, col, true, VTERM_PROP_MOUSE_CLICK, "mouse release");
}

bool PtyTerm::click(int row, int col, int button) {
    return mouse_press(row, col, button) && mouse_release(row, col, button);
}

bool PtyTerm::drag(int row0, int col0, int row1, int col1, int button) {
    if (!mouse_press(row0, col0, button)) return false;
    int r = row0;
    int c = col0;
    while (r != row1 || c != col1) {
        r += (row1 > r) - (row1 < r);
        c += (col1 > c) - (col1 < c);
        if (!mouse_drag(r, c, button)) return false;
    }
    return mouse_release(row1, col1, button);
}

// ---------------------------------------------------------------- screen

bool PtyTerm::in_range(int row, int col) const {
    return row >= 0 && row < rows_ && col >= 0 && col < cols_;
}

char32_t PtyTerm::cell_char(int row, int col) const {
    if (!in_range(row, col)) {
        ADD_FAILURE() << "cell (" << row << ", " << col << ") is off the screen";
        return 0;
    }
    uint32_t ch = get_cell(screen_, row, col).chars[0];
    if (ch == 0) return U' ';
    if (ch == static_cast<uint32_t>(-1)) return 0; // right half of a wide character
    return ch;
}

unsigned char PtyTerm::cell_cp437(int row, int col) const {
    char32_t ch = cell_char(row, col);
    return ch == 0 ? 0 : unicode_to_cp437(ch);
}

std::uint8_t PtyTerm::cell_attr(int row, int col) const {
    if (!in_range(row, col)) {
        ADD_FAILURE() << "cell (" << row << ", " << col << ") is off the screen";
        return 0;
    }
    VTermScreenCell c = get_cell(screen_, row, col);
    int fg = colour_index(state_, screen_, c.fg, true);
    int bg = colour_index(state_, screen_, c.bg, false);
    // Where the terminal has only eight colours the program shows a bright
    // foreground as bold.
    if (c.attrs.bold && fg < 8) fg += 8;
    if (c.attrs.reverse) std::swap(fg, bg);
    int attr = pc_from_index(fg) | pc_from_index(bg) << 4;
    if (c.attrs.blink) attr |= 0x80;
    return static_cast<std::uint8_t>(attr);
}

std::string PtyTerm::text_at(int row, int col, int len) const {
    std::string s;
    for (int x = col; x < col + len && x < cols_; ++x) {
        if (!in_range(row, x)) break;
        VTermScreenCell c = get_cell(screen_, row, x);
        if (c.chars[0] == static_cast<uint32_t>(-1)) continue;
        if (c.chars[0] == 0) {
            s += ' ';
            continue;
        }
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i)
            s += utf8_encode(c.chars[i]);
    }
    return s;
}

std::string PtyTerm::row_text(int row) const {
    return text_at(row, 0, cols_);
}

std::string PtyTerm::cp437_at(int row, int col, int len) const {
    std::string s;
    for (int x = col; x < col + len; ++x)
        s += static_cast<char>(cell_cp437(row, x));
    return s;
}

std::string PtyTerm::screen_text() const {
    std::string s;
    for (int r = 0; r < rows_; ++r)
        s += row_text(r) + '\n';
    return s;
}

bool PtyTerm::has_text(const std::string& text) const {
    return find_text(text).has_value();
}

std::optional<std::pair<int, int>> PtyTerm::find_text(const std::string& text) const {
    for (int r = 0; r < rows_; ++r) {
        // Byte offset in the row's text of each column.
        std::string line;
        std::vector<std::size_t> start;
        for (int c = 0; c < cols_; ++c) {
            start.push_back(line.size());
            line += text_at(r, c, 1);
        }
        std::size_t at = line.find(text);
        if (at == std::string::npos) continue;
        auto col = std::upper_bound(start.begin(), start.end(), at) - start.begin() - 1;
        return std::pair<int, int>{r, static_cast<int>(col)};
    }
    return std::nullopt;
}

bool PtyTerm::attrs_are(int row, int col, int len, std::uint8_t attr) const {
    for (int x = col; x < col + len; ++x)
        if (!in_range(row, x) || cell_attr(row, x) != attr) return false;
    return true;
}

int PtyTerm::cursor_row() const {
    VTermPos p{};
    vterm_state_get_cursorpos(state_, &p);
    return p.row;
}

int PtyTerm::cursor_col() const {
    VTermPos p{};
    vterm_state_get_cursorpos(state_, &p);
    return p.col;
}

void PtyTerm::on_prop(int prop, int value) {
    switch (prop) {
    case VTERM_PROP_ALTSCREEN:
        alt_screen_ = value != 0;
        break;
    case VTERM_PROP_CURSORVISIBLE:
        cursor_visible_ = value != 0;
        break;
    case VTERM_PROP_MOUSE:
        mouse_mode_ = value;
        break;
    default:
        break;
    }
}

void PtyTerm::resize(int rows, int cols) {
    // The terminal first, so the program's redraw lands on the new size.
    vterm_set_size(vt_, rows, cols);
    rows_ = rows;
    cols_ = cols;
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (ioctl(master_, TIOCSWINSZ, &ws) != 0) ADD_FAILURE() << errno_text("TIOCSWINSZ");
}

// ---------------------------------------------------------------- dumps

std::string PtyTerm::process_state() const {
    if (!reaped_) return "running";
    return "exited with status " + std::to_string(status_);
}

std::string PtyTerm::dump() const {
    return dump_region(0, 0, rows_ - 1, cols_ - 1);
}

std::string PtyTerm::dump_region(int row0, int col0, int row1, int col1) const {
    row0 = std::max(row0, 0);
    col0 = std::max(col0, 0);
    row1 = std::min(row1, rows_ - 1);
    col1 = std::min(col1, cols_ - 1);
    std::ostringstream s;
    s << "terminal " << rows_ << "x" << cols_ << ", cursor (" << cursor_row() << ", "
      << cursor_col() << ") " << (cursor_visible_ ? "shown" : "hidden") << ", "
      << (alt_screen_ ? "alternate" : "normal") << " screen, mouse mode " << mouse_mode_
      << ", program " << process_state() << "\n";
    if (row0 > row1 || col0 > col1) return s.str();

    auto ruler = [&](int width) {
        std::string tens = "     ";
        std::string ones = "     ";
        for (int c = col0; c <= col1; ++c) {
            std::string t(static_cast<std::size_t>(width), ' ');
            std::string o(static_cast<std::size_t>(width), ' ');
            if (c % 10 == 0 || c == col0) t[0] = static_cast<char>('0' + (c / 10) % 10);
            o[0] = static_cast<char>('0' + c % 10);
            tens += t;
            ones += o;
        }
        s << tens << "\n" << ones << "\n";
    };
    char num[16];
    ruler(1);
    for (int r = row0; r <= row1; ++r) {
        std::snprintf(num, sizeof num, "%3d |", r);
        s << num << text_at(r, col0, col1 - col0 + 1) << "|\n";
    }
    s << "attributes:\n";
    ruler(2);
    for (int r = row0; r <= row1; ++r) {
        std::snprintf(num, sizeof num, "%3d |", r);
        s << num;
        for (int c = col0; c <= col1; ++c) {
            std::snprintf(num, sizeof num, "%02X", cell_attr(r, c));
            s << num;
        }
        s << "|\n";
    }
    return s.str();
}

// ---------------------------------------------------------------- assertions

::testing::AssertionResult shows(PtyTerm& t, const std::string& text, int timeout_ms) {
    if (t.wait_text(text, timeout_ms)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "\"" << text << "\" not on the screen within " << timeout_ms << " ms\n"
           << t.dump();
}

::testing::AssertionResult shows_at(PtyTerm& t, int row, int col, const std::string& text,
                                    int timeout_ms) {
    if (t.wait_text_at(row, col, text, timeout_ms)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" not at (" << row << ", " << col
                                         << ") within " << timeout_ms << " ms\n"
                                         << t.dump();
}

::testing::AssertionResult gone(PtyTerm& t, const std::string& text, int timeout_ms) {
    if (t.wait_no_text(text, timeout_ms)) return ::testing::AssertionSuccess();
    auto at = t.find_text(text);
    return ::testing::AssertionFailure() << "\"" << text << "\" still at (" << at->first << ", "
                                         << at->second << ") after " << timeout_ms << " ms\n"
                                         << t.dump();
}

::testing::AssertionResult becomes(PtyTerm& t, const std::function<bool()>& pred,
                                   const std::string& what, int timeout_ms) {
    if (t.wait_for(pred, timeout_ms)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << ": not so within " << timeout_ms << " ms\n"
                                         << t.dump();
}

::testing::AssertionResult cells_are(const PtyTerm& t, int row, int col, const std::string& text,
                                     std::uint8_t attr) {
    int len = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++len;
    bool fits = row >= 0 && row < t.rows() && col >= 0 && col + len <= t.cols();
    if (fits && t.text_at(row, col, len) == text && t.attrs_are(row, col, len, attr))
        return ::testing::AssertionSuccess();
    char want[8];
    std::snprintf(want, sizeof want, "%02X", attr);
    auto failure = ::testing::AssertionFailure()
                   << "at (" << row << ", " << col << ") expected \"" << text << "\" in " << want;
    if (!fits) return failure << ", which does not fit on the screen\n" << t.dump();
    std::string found = t.text_at(row, col, len);
    if (found == text)
        failure << ", the characters are right, the attributes are not";
    else
        failure << ", found \"" << found << "\"";
    return failure << "\n" << t.dump_region(row - 1, 0, row + 1, t.cols() - 1);
}

::testing::AssertionResult attrs_are(const PtyTerm& t, int row, int col, int len,
                                     std::uint8_t attr) {
    if (t.attrs_are(row, col, len, attr)) return ::testing::AssertionSuccess();
    char want[8];
    std::snprintf(want, sizeof want, "%02X", attr);
    return ::testing::AssertionFailure()
           << len << " cells at (" << row << ", " << col << ") are not all " << want << "\n"
           << t.dump_region(row - 1, 0, row + 1, t.cols() - 1);
}

::testing::AssertionResult exits_with(PtyTerm& t, int status, int timeout_ms) {
    int got = t.wait_exit(timeout_ms);
    if (got == status) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    if (got < 0)
        failure << "still running after " << timeout_ms << " ms (killed)";
    else
        failure << "exit status " << got << ", expected " << status;
    return failure << "\n" << t.dump() << "stderr: " << t.stderr_text();
}

::testing::AssertionResult terminal_restored(const PtyTerm& t) {
    if (!t.alt_screen() && t.cursor_visible() && t.mouse_mode() == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "terminal not restored\n" << t.dump();
}

} // namespace e2e
