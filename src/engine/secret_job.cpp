// The run's key on locked pages.
#include "engine/secret_job.h"

#include <new>

#include "core/secrets.h"

namespace transform {

SecretJob::SecretJob() : region_(sizeof(Job)) {
    if (region_.data() != nullptr) {
        job_ = new (region_.data()) Job{};
    } else {
        heap_ = std::make_unique<Job>();
        job_ = heap_.get();
    }
}

SecretJob::~SecretJob() {
    core::wipe(job_->key.data(), job_->key.size());
    if (heap_ == nullptr) job_->~Job();
    // The region clears its pages as it goes.
}

void SecretJob::clear() {
    core::wipe(job_->key.data(), job_->key.size());
    *job_ = Job{};
}

} // namespace transform
