// What the in-place steps share between their files and with no one else:
// the note of the temporary file that the signal handlers may remove.
#pragma once

namespace in_place::detail {

// From now on remove_partial removes `name` within `dir` (held against
// termination signals while it changes).
void set_removable(int dir, const char* name);

} // namespace in_place::detail
