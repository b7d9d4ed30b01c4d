// The generated S-box circuits against the S-box tables, on all 64 inputs
// at once: in 64-bit words, bit x of input a_k is bit k of x (b1 the most
// significant), so bit x of each output must be the table's for input x.
// Both sets: the gates of sbox_circuits.h and the three-input functions of
// sbox_lut3.h, the latter through a ternary that computes its function
// from the immediate alone, as vpternlog does.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/des/sbox_circuits.h"
#include "engine/des/sbox_lut3.h"
#include "engine/des/tables.h"

namespace des_test {
namespace {

using Word = std::uint64_t;
using Circuit = void (*)(Word, Word, Word, Word, Word, Word, Word&, Word&, Word&, Word&);

// vpternlog's function: bit (a << 2) | (b << 1) | c of Imm is f(a, b, c).
struct Ternary {
    template <unsigned Imm> static Word ternary(Word a, Word b, Word c) {
        Word r = 0;
        for (unsigned m = 0; m < 8; ++m)
            if ((Imm >> m) & 1)
                r |= ((m & 4) != 0 ? a : ~a) & ((m & 2) != 0 ? b : ~b) & ((m & 1) != 0 ? c : ~c);
        return r;
    }
};

struct Set {
    const char* name;
    Circuit circuits[8];
};

const Set kSets[] = {
    {"gates",
     {des::circuits::s1<Word>, des::circuits::s2<Word>, des::circuits::s3<Word>,
      des::circuits::s4<Word>, des::circuits::s5<Word>, des::circuits::s6<Word>,
      des::circuits::s7<Word>, des::circuits::s8<Word>}},
    {"lut3",
     {des::lut3::s1<Word, Ternary>, des::lut3::s2<Word, Ternary>, des::lut3::s3<Word, Ternary>,
      des::lut3::s4<Word, Ternary>, des::lut3::s5<Word, Ternary>, des::lut3::s6<Word, Ternary>,
      des::lut3::s7<Word, Ternary>, des::lut3::s8<Word, Ternary>}},
};

Word input(int k) {
    Word w = 0;
    for (unsigned x = 0; x < 64; ++x)
        if ((x >> (6 - k)) & 1) w |= Word{1} << x;
    return w;
}

TEST(Ternary, ComputesTheFunctionOfItsImmediate) {
    const Word a = 0xF0, b = 0xCC, c = 0xAA; // each minterm m at bit m
    EXPECT_EQ(Ternary::ternary<0x96>(a, b, c), Word{0x96});
    EXPECT_EQ(Ternary::ternary<0xCA>(a, b, c), Word{0xCA});
    EXPECT_EQ(Ternary::ternary<0x01>(a, b, c) & 0xFF, Word{0x01});
}

TEST(SboxCircuits, EveryCircuitGivesItsTableOnEveryInput) {
    // The outputs start as ones in half the cases and zeros in the rest:
    // the circuits XOR into what is there.
    for (const Word start : {Word{0x0123456789ABCDEFull}, Word{0}, ~Word{0}})
        for (const Set& set : kSets)
            for (unsigned box = 0; box < 8; ++box) {
                Word out[4] = {start, start, start, start};
                set.circuits[box](input(1), input(2), input(3), input(4), input(5), input(6),
                                  out[0], out[1], out[2], out[3]);
                for (unsigned x = 0; x < 64; ++x)
                    for (unsigned bit = 0; bit < 4; ++bit)
                        EXPECT_EQ(((out[bit] ^ start) >> x) & 1, des::tables::sbox_bit(box, x, bit))
                            << set.name << " S" << box + 1 << " input " << x << " output bit "
                            << bit + 1 << " start " << std::hex << start;
            }
}

} // namespace
} // namespace des_test
