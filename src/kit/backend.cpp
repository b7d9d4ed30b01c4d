#include "kit/backend.h"

#include "kit/keys.h"

namespace kit {

namespace {
Backend* current_backend = nullptr;
}

Backend* backend() {
    return current_backend;
}
void set_backend(Backend* b) {
    current_backend = b;
}

Event HeadlessBackend::read_event() {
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
    for (; *s != '\0'; ++s)
        key(key_from_char(static_cast<unsigned char>(*s)));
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
