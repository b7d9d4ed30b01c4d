// What the in-place steps share between their files and with no one else:
// the table of temporary files that the signal handlers may remove, one
// slot for each File that has made one. Every File owns its slot; the
// handler (on whatever thread takes the signal) only removes what a slot
// names while it is Removable, so each change of a slot's state is one
// lock-free atomic step, and no slot is ever claimed or freed by allocation.
#pragma once

#include <cstddef>

namespace in_place::detail {

// A free slot for a File, or -1 when every slot is in use.
int claim_slot();
// Gives a slot back; what it names is no longer removable.
void release_slot(int slot);

// From now on remove_partial removes `name` within `dir`, a partial
// result. Called only by the slot's owner.
void set_removable(int slot, int dir, const char* name);
// From now on the slot names `name` within `dir`, the whole result, which
// its owner alone removes (remove_own): remove_partial leaves it, so that a
// File whose whole result is made may still finish its file.
void set_whole(int slot, int dir, const char* name);

// The owner takes its temporary file back: what the slot names is no
// longer removed by a handler nor by remove_own. False when a handler has
// removed it already (an interrupted run): the file is gone.
bool take_back(int slot);

// The owner removes what the slot names itself, if it is removable still:
// -1 when nothing was to be removed (or a handler removed it), 0 when it
// went, else the errno of the failed unlink.
int remove_own(int slot);

// Numbers for the temporary files of this slot's File: the first of a range
// of `count` of its own, so that two Files of one process never try the
// same name, and a single File at a time starts at `first` as ever.
unsigned first_number(int slot, unsigned first, unsigned count);

} // namespace in_place::detail
