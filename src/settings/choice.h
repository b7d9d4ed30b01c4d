// The choice field: one member of a group of mutually exclusive options,
// grouped by the field name of the template. Defined through the kit's
// table of operations only; the kit knows nothing of it.
#pragma once

#include "kit/sed.h"

// Template "@f{Group}d[[#@]]" with the arguments: a 16-bit variable
// (kit::var), choice_funcs, the member's label (the prompt while current).
// The mark shows while the variable is nonzero; when the screen ends, by any
// means, every member's variable becomes 1 if marked and 0 if not.
extern const kit::FieldKind choice_funcs;

// The key slot: reads one key and acts on it. Space or a click on the member
// marks it and clears the other members of its group.
void choice_key(kit::Sed& sed);
