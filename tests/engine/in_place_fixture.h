// The fixture of the in-place steps' tests: a scratch directory that is
// TMP, a file "data" in it, and a result to put in its place.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/in_place.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "support/unprivileged.h"

namespace qtest {

namespace fs = std::filesystem;

class InPlace : public ::testing::Test {
  public:
    std::string path(const std::string& name) const { return dir + "/" + name; }

  protected:
    void SetUp() override {
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        if (const char* t = std::getenv("TMP")) old_tmp = t, had_tmp = true;
        if (const char* t = std::getenv("TMPDIR")) old_tmpdir = t, had_tmpdir = true;
        setenv("TMP", dir.c_str(), 1);
        unsetenv("TMPDIR");
        original = pattern_bytes(30000);
        result = pattern_bytes(20008, 7);
        write_bytes(path("data"), original);
    }
    void TearDown() override {
        restore("TMP", had_tmp, old_tmp);
        restore("TMPDIR", had_tmpdir, old_tmpdir);
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    }
    static void restore(const char* var, bool had, const std::string& value) {
        if (had)
            setenv(var, value.c_str(), 1);
        else
            unsetenv(var);
    }

    // Where the transform leaves the file's descriptor: at its end.
    static void read_through(const in_place::File& f) { lseek(f.input_fd(), 0, SEEK_END); }

    // Opens data, makes the temporary file and writes the result into it,
    // as the transform would, having read the file through.
    void prepare(in_place::File& f) {
        ASSERT_TRUE(f.open(path("data").c_str()).ok());
        ASSERT_TRUE(f.create_temp().ok());
        read_through(f);
        ASSERT_EQ(write(f.temp_fd(), result.data(), result.size()),
                  static_cast<ssize_t>(result.size()));
    }

    // The whole sequence after the transform, as the callers run it.
    static in_place::Status replace(in_place::File& f) {
        if (const in_place::Status s = f.ready_to_overwrite(); !s.ok()) return s;
        if (const in_place::Status s = f.copy_back({}); !s.ok()) return s;
        return f.finish();
    }

    ScratchDir scratch{"quillok-inplace"};
    std::string dir = scratch.dir(), old_tmp, old_tmpdir;
    bool had_tmp = false, had_tmpdir = false;
    Bytes original, result;
};

} // namespace qtest
