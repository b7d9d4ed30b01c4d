// The table of removable temporary files and the copy back's buffers. The
// signal handlers may run at any moment, on any thread that takes the
// signal, while Files on other threads change their slots: a slot's name is
// written only while its state says it is not removable, and its state
// moves by compare-and-swap alone, so that a handler and the slot's owner
// never both act on one temporary file.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/in_place.h"
#include "engine/in_place_detail.h"

namespace in_place {

namespace {

enum State : int {
    Free,      // no File holds it
    Idle,      // held; nothing to remove (none made yet, or taken back for the copy back)
    Removable, // held; `name` in `dir`, partial, is removed by remove_partial
    Whole,     // held; `name` in `dir` is the whole result: for its owner alone to remove
    Removing,  // being removed, by the owner or a handler
    Gone,      // removed by a handler: the owner's file is no more
};

struct Slot {
    std::atomic<int> state{Free};
    int dir = -1;
    char name[kNameSize] = ""; // TMP<n> or TMP<n>.<file name>.whole
};
static_assert(std::atomic<int>::is_always_lock_free);

Slot Slots[kMaxFiles];

bool move(Slot& s, int from, int to) {
    return s.state.compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

// A removal in progress on another thread ends in a moment (a handler that
// interrupted this very thread has ended before it goes on).
int settled_state(const Slot& s) {
    int st = s.state.load(std::memory_order_acquire);
    while (st == Removing) {
        sched_yield();
        st = s.state.load(std::memory_order_acquire);
    }
    return st;
}

} // namespace

namespace detail {

int claim_slot() {
    for (std::size_t i = 0; i < kMaxFiles; ++i)
        if (move(Slots[i], Free, Idle)) return static_cast<int>(i);
    return -1;
}

void release_slot(int slot) {
    if (slot < 0) return;
    Slot& s = Slots[slot];
    settled_state(s);
    s.state.store(Free, std::memory_order_release);
}

namespace {

void name_slot(int slot, int dir, const char* name, State state) {
    Slot& s = Slots[slot];
    // Not removable while the name changes: a handler passes it by.
    take_back(slot);
    s.dir = dir;
    std::snprintf(s.name, sizeof s.name, "%s", name);
    s.state.store(state, std::memory_order_release);
}

} // namespace

void set_removable(int slot, int dir, const char* name) {
    name_slot(slot, dir, name, Removable);
}

void set_whole(int slot, int dir, const char* name) {
    name_slot(slot, dir, name, Whole);
}

bool take_back(int slot) {
    if (slot < 0) return true;
    Slot& s = Slots[slot];
    if (move(s, Removable, Idle) || move(s, Whole, Idle)) return true;
    return settled_state(s) != Gone;
}

int remove_own(int slot) {
    if (slot < 0) return -1;
    Slot& s = Slots[slot];
    if (!move(s, Removable, Removing) && !move(s, Whole, Removing)) return -1;
    const int err = unlinkat(s.dir, s.name, 0) == 0 ? 0 : errno;
    s.state.store(Idle, std::memory_order_release);
    return err;
}

unsigned first_number(int slot, unsigned first, unsigned count) {
    return first + static_cast<unsigned>(slot < 0 ? 0 : slot) * count;
}

} // namespace detail

void File::remove_partial() {
    for (Slot& s : Slots) {
        if (!move(s, Removable, Removing)) continue;
        unlinkat(s.dir, s.name, 0);
        s.state.store(Gone, std::memory_order_release);
    }
}

CopyBuffers::CopyBuffers() : data_(new (std::nothrow) unsigned char[2 * kSize]) {}

CopyBuffers::~CopyBuffers() {
    clear();
}

void CopyBuffers::clear() {
    if (data_ == nullptr) return;
    explicit_bzero(copy(), dirty_);
    explicit_bzero(check(), dirty_);
    dirty_ = 0;
}

} // namespace in_place
