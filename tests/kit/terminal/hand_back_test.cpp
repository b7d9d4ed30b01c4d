// The bytes that hand the terminal back are written as they stand (also
// from a signal handler), so terminfo's padding is taken out of them when
// they are prepared: "$<2>" is a delay for the terminal, never text.
#include <gtest/gtest.h>

#include <string>

#include "kit/terminal/terminal_signals.h"

namespace {

std::string bare(const char* s, std::size_t size = 64) {
    char out[64];
    const std::size_t n = kit::terminal_signals::without_padding(s, out, size);
    EXPECT_EQ(n, std::string(out).size());
    return out;
}

TEST(HandBack, PaddingIsLeftOutOfTerminfoStrings) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"\x1b[m\x0f$<2>", "\x1b[m\x0f"},                   // vt100's sgr0
        {"\x1b[%i%p1%d;%p2%dH$<5>", "\x1b[%i%p1%d;%p2%dH"}, // and cup, before tiparm
        {"$<5*/>\x1b[H", "\x1b[H"},                         // proportional, mandatory
        {"a$<1.5>b$<20>c", "abc"},                          // tenths of a millisecond
        {"$<>", "$<>"},                                     // no digits: not padding
        {"$<2", "$<2"},                                     // not closed
        {"$<x>", "$<x>"},
        {"cost $5", "cost $5"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bare(c.in), c.out) << c.in;
}

TEST(HandBack, TheOutputIsCutToItsSizeAndTerminated) {
    EXPECT_EQ(bare("abcdef", 4), "abc");
    char one[1] = {'x'};
    EXPECT_EQ(kit::terminal_signals::without_padding("abc", one, 1), 0u);
    EXPECT_EQ(one[0], '\0');
}

} // namespace
