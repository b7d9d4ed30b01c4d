// The in-place run of one file. Every caller's file goes through these
// steps in this order, so that none of them writes a byte of a decryption
// whose final block does not open, and none overwrites a file before the
// whole result is on the disk under its .whole name.
#include "engine/pipeline.h"

namespace pipeline {

namespace {

Ending ended(Stage stage, const in_place::Status& step = {}) {
    Ending e;
    e.stage = stage;
    e.step = step;
    return e;
}

} // namespace

Ending overwrite(in_place::File& file, const in_place::CopyProgress& progress) {
    if (const in_place::Status s = file.ready_to_overwrite(); !s.ok())
        return ended(Stage::Ready, s);
    if (const in_place::Status s = file.copy_back(progress); !s.ok())
        return ended(Stage::CopyBack, s);
    if (const in_place::Status s = file.finish(); !s.ok()) return ended(Stage::Finish, s);
    return {};
}

Ending run(in_place::File& file, const Plan& plan) {
    const Hooks& h = plan.hooks;
    if (h.key && !h.key()) return ended(Stage::Declined);

    const bool judged = plan.operation == transform::Operation::Decrypt || plan.input_encrypted;
    if (judged && plan.key != nullptr) {
        // A wrong pass phrase is refused before anything is made; a file
        // that is not plain, or shrinks meanwhile, is left to the
        // transform, which judges the final block as it reaches it.
        int error = 0;
        switch (transform::final_block_of(file.input_fd(), *plan.key, plan.mode, error)) {
        case transform::Tail::Opens:
        case transform::Tail::Unknown:
            break;
        case transform::Tail::Bad: {
            Ending e = ended(Stage::Check);
            e.transform = {transform::Result::BadFinalBlock, 0};
            return e;
        }
        case transform::Tail::ReadError:
            return ended(Stage::Check,
                         {.outcome = in_place::Outcome::Read, .error = error, .path = file.path()});
        }
    }
    if (h.before_temp && h.before_temp()) return ended(Stage::Stopped);

    // The record beside the whole result says which way it went.
    file.set_decryption(plan.operation == transform::Operation::Decrypt);
    const in_place::Status made = file.create_temp();
    if (h.temp_tried) h.temp_tried(file, made);
    if (!made.ok()) return ended(Stage::Temp, made);

    const transform::Outcome outcome = plan.step(file.input_fd(), file.temp_fd());
    // A final block spoilt by another program's truncation or append is
    // that program's doing, not a wrong pass phrase.
    if (outcome.result == transform::Result::BadFinalBlock)
        if (const in_place::Status changed = file.changed_while_read(); !changed.ok()) {
            Ending e = ended(Stage::Ready, changed);
            const in_place::Status left = file.discard_temp();
            if (left.kept != nullptr) {
                e.step.kept = left.kept;
                e.step.what = left.what;
            }
            return e;
        }
    if (outcome.result != transform::Result::Done) {
        Ending e = ended(Stage::Transform);
        e.transform = outcome;
        e.temp_path = file.temp_path();
        // The partial result goes with the failure, or is named.
        e.step = file.discard_temp();
        return e;
    }
    if (h.overwriting) h.overwriting();
    return overwrite(file, h.copy_progress);
}

} // namespace pipeline
