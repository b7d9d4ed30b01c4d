// The one home of a run's key: a transform::Job (which holds the key and
// is what the transform reads it from) on pages of its own, locked against
// swap where the system allows and left out of core dumps, made once and
// cleared when it goes. Not copied, not moved: a key never leaves it but
// into another SecretJob.
#pragma once

#include <memory>

#include "core/secrets.h"
#include "engine/transform.h"

namespace transform {

class SecretJob {
  public:
    SecretJob();
    ~SecretJob(); // the key cleared, then the pages
    SecretJob(const SecretJob&) = delete;
    SecretJob& operator=(const SecretJob&) = delete;

    Job& job() { return *job_; }
    const Job& job() const { return *job_; }
    Key& key() { return job_->key; }
    const Key& key() const { return job_->key; }

    // Whether the pages are locked: false where the system refused
    // (RLIMIT_MEMLOCK) or no pages could be had (then the job is on the
    // heap, still cleared when it goes).
    bool locked() const { return region_.locked(); }

    // The key cleared and the job back to its defaults, for the next use.
    void clear();

  private:
    core::SecretRegion region_;
    std::unique_ptr<Job> heap_; // where no pages could be had
    Job* job_ = nullptr;
};

} // namespace transform
