// What the tests of process_file share: a fresh working directory, a
// scripted headless display that can act when a screen is presented, the
// keys of one whole run, and files and users to set up and look at.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "crypt/password.h"
#include "crypt/process_file.h"
#include "crypt/records.h"
#include "kit/backend.h"
#include "kit/display.h"
#include "kit/popup.h"
#include "settings/config.h"
#include "shell/shell.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "support/unprivileged.h"

namespace qtest {

namespace fs = std::filesystem;

// The headless backend with a hook on every presented screen: a test can
// change the world at a given point of a run (the progress message shown,
// the copy back done).
class HookedBackend final : public kit::Backend {
  public:
    void present(const kit::VScreen& s) override {
        script.present(s);
        if (on_present) on_present(s);
    }
    kit::Event read_event() override { return script.read_event(); }
    void pause_ms(int) override {}
    void close() override { script.close(); }

    kit::HeadlessBackend script;
    std::function<void(const kit::VScreen&)> on_present;
};

// True when text stands somewhere on the screen.
inline bool screen_shows(const kit::VScreen& s, const std::string& text) {
    for (int r = 0; r < kit::kRows; ++r) {
        std::string row;
        for (int c = 0; c < kit::kCols; ++c)
            row += static_cast<char>(s.at(r, c).ch);
        if (row.find(text) != std::string::npos) return true;
    }
    return false;
}

// A fresh directory as the working directory, TMP unset, short CBC keys,
// and a headless display for the run's screens.
class ProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* t = std::getenv("TMP")) old_tmp = t, had_tmp = true;
        unsetenv("TMP");
        saved_config = ConfigRecord;
        ConfigRecord = Config{};
        kit::open_display(&backend);
        // As start-up registers them.
        set_shutdown_hook(shut_down);
        set_process_confirm(confirm);
    }
    void TearDown() override {
        kit::close_display();
        ConfigRecord = saved_config;
        if (had_tmp)
            setenv("TMP", old_tmp.c_str(), 1);
        else
            unsetenv("TMP");
    }

    kit::HeadlessBackend& script() { return backend.script; }

    // The keys of a whole run: the name typed into the selector (over its
    // "*.*"), each pass phrase followed by Enter to Keep and Enter on it,
    // and the confirmation answered.
    void script_run(const std::string& name, const std::string& phrase, const std::string& verify,
                    bool yes = true) {
        script().text(("\b\b\b" + name + "\r").c_str());
        script().text((phrase + "\r\r").c_str());
        script().text((verify + "\r\r").c_str());
        script().text(yes ? "y\r" : "\r");
    }

    // One whole encryption (direction 1) or decryption (0) of name.
    void run(std::int16_t direction, const std::string& name, const std::string& phrase) {
        Direction = direction;
        script_run(name, phrase, phrase);
        process_file();
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    HookedBackend backend;
    ScratchDir scratch{"quillok-proc"};
    std::string dir = scratch.dir(), old_tmp;
    WorkingDir in_dir{dir};
    bool had_tmp = false;
    Config saved_config{};
};

} // namespace qtest
