// The words of the engine's outcomes, for both programs.
#include "engine/outcome.h"

#include <cstring>

namespace outcome {

const char* Told::why() const {
    if (error != 0) return std::strerror(error);
    return reason != nullptr ? reason : "failed";
}

Told of(const transform::Outcome& o, const char* input, const char* output) {
    switch (o.result) {
    case transform::Result::Done:
        return {};
    case transform::Result::ReadError:
        return {.path = input, .error = o.error};
    case transform::Result::WriteError:
        return {.path = output, .error = o.error, .output = true};
    case transform::Result::NoMemory:
        // Nothing was read or written: the output could not be made.
        return {.path = input,
                .error = o.error,
                .more = "quillok: the buffers of the cipher could not be allocated; nothing was "
                        "written"};
    case transform::Result::Stopped: // only as a signal ends the run
        return {.path = input, .reason = "interrupted"};
    case transform::Result::BadFinalBlock:
        break;
    }
    return {.path = input, .reason = transform::kBadFinalBlockText};
}

Told of(const in_place::Status& s, const char* file) {
    if (s.ok()) return {};
    return {.path = s.path != nullptr ? s.path : file,
            .error = s.error,
            .reason = s.reason,
            .output = s.temp};
}

} // namespace outcome
