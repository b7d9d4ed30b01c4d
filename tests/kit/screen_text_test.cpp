// VScreen::text writes at most max_len bytes and reads no byte past them:
// a caller may hand it a field of exactly that many bytes without an end.
// Each text sits in a heap block of its own size, so that the ASan build
// sees any read beyond it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "kit/screen.h"

namespace {

TEST(VScreenText, StopsAtTheEndOrTheLimitWithoutReadingPastEither) {
    struct Case {
        std::string bytes; // the whole block, an end byte only where written
        int max_len;
        std::string shown;
    } const cases[] = {
        {"abc", 3, "abc"},                  // exactly the limit, no end byte
        {"abcd", 2, "ab"},                  // cut at the limit
        {std::string("ab\0z", 4), 4, "ab"}, // the end byte first
        {"", 0, ""},                        // nothing to read at all
    };
    constexpr std::uint8_t kAttr = 0x1E;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown + "/" + std::to_string(c.max_len));
        const auto block = std::make_unique<char[]>(c.bytes.size());
        std::memcpy(block.get(), c.bytes.data(), c.bytes.size());
        kit::VScreen screen;
        screen.text(3, 10, block.get(), kAttr, c.max_len);
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            EXPECT_EQ(screen.at(3, 10 + static_cast<int>(i)).ch, c.shown[i]) << i;
            EXPECT_EQ(screen.at(3, 10 + static_cast<int>(i)).attr, kAttr) << i;
        }
        EXPECT_EQ(screen.at(3, 10 + static_cast<int>(c.shown.size())), kit::Cell{})
            << "the cell after the text";
    }
}

} // namespace
