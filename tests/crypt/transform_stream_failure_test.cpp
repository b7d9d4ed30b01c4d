// The program's wrapper of the byte engine, transform_stream: it turns the
// engine's failures into fatal errors 7, 5, 6 and 4 after taking the
// progress message down.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/fatal.h"
#include "crypt/records.h"
#include "crypt/stream_harness.h"
#include "crypt/transform_stream.h"
#include "kit/display.h"
#include "kit/keys.h"
#include "kit/popup.h"
#include "shell/shell.h"
#include "support/screen_test.h"

namespace crypt_test {
namespace {

using ::testing::ExitedWithCode;

const std::string kPhrase = "Secret1";

class TransformFailure : public engine_test::TransformFiles {};

bool screen_holds(const std::string& text) {
    for (int r = 0; r < kit::kRows; ++r)
        if (qtest::row_chars(r).find(text) != std::string::npos) return true;
    return false;
}

// Answers the error pop-up with Enter, first telling on stderr whether the
// progress message and the error's text stand on the screen at that moment.
class ErrorWitness final : public kit::Backend {
  public:
    void present(const kit::VScreen&) override {}
    kit::Event read_event() override {
        std::fprintf(stderr, "progress %s\n", screen_holds("Decrypting") ? "shown" : "gone");
        for (int code : {4, 5, 6, 7})
            if (screen_holds(fatal_message(static_cast<std::int16_t>(code)) + 1))
                std::fprintf(stderr, "error %d shown\n", code);
        kit::Event e;
        e.key = kit::kKeyEnter;
        return e;
    }
    void pause_ms(int) override {}
    void close() override {}
};

// The body of a death test: transform_stream decrypting dir/in under the
// progress message, with a read error (5: the input is the directory), a
// write error (6: the output is a full device), a count byte out of
// range (7) or no room for the buffers (4).
void fail_under_progress(std::int16_t code, const std::filesystem::path& dir) {
    static ErrorWitness witness;
    kit::open_display(&witness);
    set_shutdown_hook(shut_down);
    // Long enough that the centred error pop-up cannot hide its first word.
    kit::message_nowait("Decrypting /home/user/documents/a-rather-long-name-of-a-file.txt...", -1,
                        -1, -1, -1, 0x1B, kit::Border::Plain, true);
    if (!screen_holds("Decrypting")) std::fprintf(stderr, "no progress message to begin with\n");
    std::snprintf(SelectedPath, sizeof SelectedPath, "%s", (dir / "in").c_str());
    std::snprintf(TempPath, sizeof TempPath, "%s", code == 6 ? "/dev/full" : (dir / "out").c_str());
    std::FILE* i = std::fopen((code == 5 ? dir : dir / "in").c_str(), "rb");
    std::FILE* o = std::fopen(TempPath, "wb");
    // A ring of one worker or more, on any machine, is more than the
    // room left: the pop-up and the shutdown need far less.
    if (code == kFatalOutput) leave_no_room_for_the_ring(1024);
    transform_streams(i, o, kPhrase, Settings{}, false);
}

TEST_F(TransformFailure, WrapperTakesTheProgressDownThenEndsWithTheNumberedError) {
    // Fresh processes, so that no room freed by earlier tests serves the
    // ring under the limit of the case of error 4.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Bytes good = transform(pattern(16), kPhrase, Settings{}, true);
    struct Case {
        std::int16_t code;
        const char* note; // on standard error, after the farewell line
    } const cases[] = {
        {kFatalRead, "in: Is a directory"},
        {kFatalWrite, "/dev/full: No space left on device"},
        {kFatalDecrypt, "in: wrong pass phrase, wrong mode or not an encrypted file"},
        {kFatalOutput, "in: Cannot allocate memory\nquillok: the buffers of the cipher could not "
                       "be allocated; nothing was written"},
    };
    for (const Case& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
        if (c.code == kFatalOutput) continue; // no address space limit under the sanitizers
#endif
        // The first block alone deciphers to pattern bytes, whose last is 52.
        write_file(in, c.code == kFatalDecrypt ? Bytes(good.begin(), good.begin() + 8) : good);
        const std::string expect = "^progress gone\nerror " + std::to_string(c.code) +
                                   " shown\n(.|\n)*quillok: .*" + c.note + "\n$";
        EXPECT_EXIT(fail_under_progress(c.code, dir.dir()), ExitedWithCode(c.code), expect);
    }
}

} // namespace
} // namespace crypt_test
