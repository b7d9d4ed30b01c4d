// The fixture of the set's tests: a scratch directory that is TMP, files
// of a fixed pattern in it, the pass phrase's key, and a Watcher that
// records every call and the thread it came on.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_set.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"

namespace qtest {

class Recorder : public file_set::Watcher {
  public:
    void started(std::size_t index) override {
        note_thread();
        starts.push_back(index);
    }
    void ended(const file_set::FileEnd& end) override {
        note_thread();
        ends.push_back(end);
    }
    void moved(const file_set::Progress& p) override {
        note_thread();
        moves.push_back(p);
    }

    const file_set::FileEnd* end_of(std::size_t index) const {
        for (const auto& e : ends)
            if (e.index == index) return &e;
        return nullptr;
    }

    std::vector<std::size_t> starts;
    std::vector<file_set::FileEnd> ends;
    std::vector<file_set::Progress> moves;
    bool other_thread = false; // a call came on another thread than the test's

  private:
    void note_thread() {
        if (std::this_thread::get_id() != caller_) other_thread = true;
    }
    std::thread::id caller_ = std::this_thread::get_id();
};

class FileSet : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* t = std::getenv("TMP")) old_tmp = t, had_tmp = true;
        setenv("TMP", dir.c_str(), 1);
    }
    void TearDown() override {
        if (had_tmp)
            setenv("TMP", old_tmp.c_str(), 1);
        else
            unsetenv("TMP");
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Files of the given sizes, each of its own pattern, as entries in order.
    std::vector<file_set::Entry> make_files(const std::vector<std::size_t>& sizes,
                                            const std::string& prefix = "f") {
        std::vector<file_set::Entry> out;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const std::string p = path(prefix + std::to_string(i));
            const Bytes b = pattern_bytes(sizes[i], static_cast<unsigned>(i + 3));
            write_bytes(p, b);
            originals[p] = b;
            out.push_back({p, sizes[i]});
        }
        return out;
    }

    file_set::Settings settings(transform::Operation op, unsigned jobs = 0) const {
        file_set::Settings s;
        s.operation = op;
        s.key = &key;
        s.jobs = jobs;
        return s;
    }

    ScratchDir scratch{"quillok-set"};
    std::string dir = scratch.dir(), old_tmp;
    bool had_tmp = false;
    transform::Key key = transform::short_key("set key");
    std::map<std::string, Bytes> originals;
};

} // namespace qtest
