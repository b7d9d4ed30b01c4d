// The generated S-box circuits against the S-box tables, on all 64 inputs
// at once: in 64-bit words, bit x of input a_k is bit k of x (b1 the most
// significant), so bit x of each output must be the table's for input x.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/des/sbox_circuits.h"
#include "engine/des/tables.h"

namespace des_test {
namespace {

using Word = std::uint64_t;
using Circuit = void (*)(Word, Word, Word, Word, Word, Word, Word&, Word&, Word&, Word&);

constexpr Circuit kCircuits[8] = {
    des::circuits::s1<Word>, des::circuits::s2<Word>, des::circuits::s3<Word>,
    des::circuits::s4<Word>, des::circuits::s5<Word>, des::circuits::s6<Word>,
    des::circuits::s7<Word>, des::circuits::s8<Word>,
};

Word input(int k) {
    Word w = 0;
    for (unsigned x = 0; x < 64; ++x)
        if ((x >> (6 - k)) & 1) w |= Word{1} << x;
    return w;
}

TEST(SboxCircuits, EveryCircuitGivesItsTableOnEveryInput) {
    for (unsigned box = 0; box < 8; ++box) {
        // The outputs start as ones in half the cases: the circuits XOR
        // into what is there.
        const Word start = 0x0123456789ABCDEFull;
        Word out[4] = {start, start, start, start};
        kCircuits[box](input(1), input(2), input(3), input(4), input(5), input(6), out[0], out[1],
                       out[2], out[3]);
        for (unsigned x = 0; x < 64; ++x)
            for (unsigned bit = 0; bit < 4; ++bit)
                EXPECT_EQ(((out[bit] ^ start) >> x) & 1, des::tables::sbox_bit(box, x, bit))
                    << "S" << box + 1 << " input " << x << " output bit " << bit + 1;
    }
}

} // namespace
} // namespace des_test
