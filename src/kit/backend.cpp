/*
 * Keeps the one pointer through which the backend in use is reached, and implements the scripted
 * input of the headless backend. The script methods append events to one queue and return the
 * object, so calls chain; read_event takes them from the front, in the order they were scripted.
 */
#include "kit/backend.h"

#include <algorithm>
#include <cstring>

#include "kit/keys.h"

namespace kit {

namespace {
Backend* current_backend = nullptr;
}

Backend* backend() {
    return current_backend;
}
// Only the pointer is stored and nothing here deletes it, so the backend must outlive its use;
// null leaves beep silent.
void set_backend(Backend* b) {
    current_backend = b;
}

void beep() {
    if (current_backend != nullptr) current_backend->beep();
}

Event text_event(std::string_view bytes) {
    Event e = key_event(kKeyText);
    e.text_len = static_cast<unsigned char>(std::min(bytes.size(), sizeof e.text));
    std::memcpy(e.text, bytes.data(), e.text_len);
    return e;
}

Event HeadlessBackend::read_event() {
    // Recorded before the script is checked, so a read that throws ScriptExhausted still leaves
    // its screen in reads.
    if (record_frames) reads.push_back(vscreen());
    if (script_.empty()) throw ScriptExhausted();
    Event e = script_.front();
    script_.pop_front();
    return e;
}

HeadlessBackend& HeadlessBackend::key(int k) {
    script_.push_back(key_event(k));
    return *this;
}

HeadlessBackend& HeadlessBackend::keys(std::initializer_list<int> ks) {
    for (int k : ks)
        key(k);
    return *this;
}

HeadlessBackend& HeadlessBackend::text(const char* s) {
    while (*s != '\0') {
        const auto c = static_cast<unsigned char>(*s);
        if (c < 0x80) {
            key(key_from_char(c));
            ++s;
            continue;
        }
        // The lead byte says how many continuation bytes follow.
        std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        std::size_t i = 1;
        // Stops early at a byte that is no continuation, the terminating NUL included, so a
        // cut-off sequence never reads past the string: E2 82 NUL has n = 3 but ends with i = 2.
        while (i < n && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            ++i;
        script_.push_back(text_event(std::string_view(s, i)));
        s += i;
    }
    return *this;
}

HeadlessBackend& HeadlessBackend::press(int row, int col, int button) {
    script_.push_back(mouse_event(MouseAction::Press, row, col, button));
    return *this;
}

HeadlessBackend& HeadlessBackend::drag(int row, int col, int button) {
    script_.push_back(mouse_event(MouseAction::Drag, row, col, button));
    return *this;
}

HeadlessBackend& HeadlessBackend::release(int row, int col, int button) {
    script_.push_back(mouse_event(MouseAction::Release, row, col, button));
    return *this;
}

} // namespace kit
