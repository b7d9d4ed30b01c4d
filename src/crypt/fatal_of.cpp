// The engine's outcomes as the numbered fatal errors.
#include "crypt/fatal_of.h"

#include "core/fatal.h"

std::int16_t fatal_of(in_place::Outcome o) {
    switch (o) {
    case in_place::Outcome::Done:
        return 0;
    case in_place::Outcome::Input:
        return kFatalInput;
    case in_place::Outcome::Output:
        return kFatalOutput;
    case in_place::Outcome::Read:
        return kFatalRead;
    case in_place::Outcome::Write:
        break;
    }
    return kFatalWrite;
}

std::int16_t fatal_of(transform::Result r) {
    switch (r) {
    case transform::Result::Done:
        return 0;
    case transform::Result::ReadError:
        return kFatalRead;
    case transform::Result::WriteError:
        return kFatalWrite;
    case transform::Result::NoMemory:
    case transform::Result::Stopped: // only as a signal ends the run, which never reports it
        return kFatalOutput;
    case transform::Result::BadFinalBlock:
        break;
    }
    return kFatalDecrypt;
}
