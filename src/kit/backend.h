// What shows the virtual screen and delivers input: the terminal (ncurses)
// or a scripted headless stand-in for tests. The rest of the kit talks to
// the current backend only through this interface.
#pragma once

#include <deque>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "kit/screen.h"

namespace kit {

enum class MouseAction { Press, Drag, Release };

struct MouseEvent {
    MouseAction action = MouseAction::Press;
    int row = 0; // on the virtual screen, from 0
    int col = 0;
    int button = 0; // 0 left, 1 middle, 2 right
};

struct Event {
    enum class Type { Key, Mouse } type = Type::Key;
    int key = 0; // BIOS code (or pseudo key) for Type::Key
    MouseEvent mouse{};
    // For kKeyText: the bytes of the one character, as the terminal sent it.
    char text[4] = {};
    unsigned char text_len = 0;
};

inline Event key_event(int key) {
    Event e;
    e.type = Event::Type::Key;
    e.key = key;
    return e;
}
// A kKeyText event; bytes beyond four are not a character and are dropped.
Event text_event(std::string_view bytes);
// Position before button, as in MouseEvent and the headless script.
inline Event mouse_event(MouseAction action, int row, int col, int button) {
    Event e;
    e.type = Event::Type::Mouse;
    e.mouse = MouseEvent{action, row, col, button};
    return e;
}

class Backend {
  public:
    virtual ~Backend() = default;
    // Shows the virtual screen as it stands now.
    virtual void present(const VScreen& screen) = 0;
    // Waits for the next key or mouse event; redraws by itself on a resize.
    virtual Event read_event() = 0;
    // A short pause for animations; the headless backend does not wait.
    virtual void pause_ms(int ms) = 0;
    // While the program is busy and reads no key (a long run under a
    // progress message): what must not wait for the next read, done now
    // without waiting. The terminal redraws on a resize, and while it shows
    // the notice of a terminal too small it takes the keys typed, Q or
    // Ctrl-C there being an interrupt (SIGINT) as Ctrl-C is elsewhere.
    // Other input waits for the next read_event.
    virtual void poll_input() {}
    // The terminal's bell: a key was refused.
    virtual void beep() {}
    // Hands the terminal back; a second call does nothing.
    virtual void close() = 0;
};

// Thrown by the headless backend when a test's script has run out: a test
// that waits for more input than it gave fails instead of hanging.
struct ScriptExhausted : std::runtime_error {
    ScriptExhausted() : std::runtime_error("headless backend: scripted input exhausted") {}
};

class HeadlessBackend final : public Backend {
  public:
    void present(const VScreen& screen) override {
        ++presents_;
        if (record_frames) frames.push_back(screen);
    }
    Event read_event() override;
    void pause_ms(int) override {}
    void beep() override { ++beeps_; }
    void close() override { closed_ = true; }

    HeadlessBackend& key(int k);
    HeadlessBackend& keys(std::initializer_list<int> ks);
    // One key per character: ASCII as its key, a UTF-8 sequence as one
    // kKeyText with its bytes, any other byte as a kKeyText of its own.
    HeadlessBackend& text(const char* s);
    HeadlessBackend& press(int row, int col, int button = 0);
    HeadlessBackend& drag(int row, int col, int button = 0);
    HeadlessBackend& release(int row, int col, int button = 0);
    HeadlessBackend& click(int row, int col) { return press(row, col).release(row, col); }
    std::size_t pending() const { return script_.size(); }
    int presents() const { return presents_; }
    int beeps() const { return beeps_; }
    bool closed() const { return closed_; }

    // When set, every presented screen is kept (to follow animations), and
    // the screen as it stood when each event was read.
    bool record_frames = false;
    std::vector<VScreen> frames;
    std::vector<VScreen> reads;

  private:
    std::deque<Event> script_;
    int presents_ = 0;
    int beeps_ = 0;
    bool closed_ = false;
};

// The backend in use; none until the display is opened.
Backend* backend();
void set_backend(Backend* b);
// Rings the bell of the backend in use, if any.
void beep();

} // namespace kit
