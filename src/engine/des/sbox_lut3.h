// The DES S-boxes as circuits over bit vectors, made by sbox_gen.cpp:
//   des_sbox_gen lut3 60
// 60 random circuits for each S-box in each of 16 streams, stream k of S-box n
// seeded with 0x5EED0000 + 64 n + k, the smallest kept (604 seconds on 8 threads).
// 262 functions in all (S1 to S8: 36, 34, 33, 25, 38, 34, 32, 30), the XORs into o1..o4 counted.
// Without those XORs, as the gate set is counted: 230.
// Each takes the six input bits and XORs its four output bits into o1..o4;
// every gate is a function of three inputs, T::template ternary<Imm>(a, b, c),
// bit (a << 2) | (b << 1) | c of Imm its value (vpternlog's order).
// Generated: edit the generator, not this file.
#pragma once

namespace des::lut3 {

// S1: 36 functions.
template <class V, class T>
inline void s1(V a1, V a2, V a3, V a4, V a5, V a6, V& o1, V& o2, V& o3, V& o4) {
    // Imm 0xCA is the select a ? b : c, bit by bit: its bits 0 to 3 (a = 0) are 0, 1, 0, 1 and
    // copy c, its bits 4 to 7 (a = 1) are 0, 0, 1, 1 and copy b. Here a2 picks a3 where it is set
    // and a4 elsewhere. The variants used below are 0xAC for a ? c : b, 0x3A for a ? ~b : c, 0xA3
    // for a ? c : ~b, 0xC5 for a ? b : ~c and 0x5C for a ? ~c : b.
    const V x7 = T::template ternary<0xCA>(a2, a3, a4);
    // 0x69 is the inverted XOR of its three inputs, 1 where an even number of them are set; 0x96
    // is the plain XOR.
    const V x8 = T::template ternary<0x69>(a2, a3, a4);
    const V x9 = T::template ternary<0xAC>(a5, x7, x8);
    const V x10 = T::template ternary<0xE1>(a3, a4, a5);
    const V x11 = T::template ternary<0x3A>(a2, x9, x10);
    const V x12 = T::template ternary<0xB6>(a2, a4, a5);
    const V x13 = T::template ternary<0xB8>(x7, x10, x12);
    const V x14 = T::template ternary<0x56>(a2, a3, a5);
    const V x15 = T::template ternary<0x3A>(a4, x13, x14);
    const V x16 = T::template ternary<0x43>(a4, x9, x11);
    // x13, x15, x9 and x11 depend on a2 to a5 alone. They are the four rows of output o4, with a1
    // and a6 as the row bits: the selects in x17, x18 and x23 deliver x13 for a1 a6 = 00, x9 for
    // 01, x15 for 10 and x11 for 11.
    const V x17 = T::template ternary<0xAC>(a1, x13, x15);
    const V x18 = T::template ternary<0xAC>(a1, x9, x11);
    const V x19 = T::template ternary<0x65>(a2, x9, x13);
    const V x20 = T::template ternary<0x96>(a6, x9, x10);
    const V x21 = T::template ternary<0xEB>(x7, x16, x20);
    // 0x2A is c & ~(a & b): x21 passes except where x10 and x15 are both set. x32 masks x31 in the
    // same way.
    const V x22 = T::template ternary<0x2A>(x10, x15, x21);
    // x23 is the finished o4 term, yet x24 and x37 read it too, so it also takes part in o1 and
    // o3. A change made for o4 here would spread to them.
    const V x23 = T::template ternary<0xAC>(a6, x17, x18);
    const V x24 = T::template ternary<0xA4>(a2, x13, x23);
    const V x25 = T::template ternary<0xB0>(x20, x22, x24);
    const V x26 = T::template ternary<0x98>(x8, x21, x25);
    const V x27 = T::template ternary<0x97>(x14, x19, x26);
    const V x28 = T::template ternary<0x8B>(x20, x24, x27);
    const V x29 = T::template ternary<0xD2>(a6, x14, x16);
    const V x30 = T::template ternary<0xE2>(x9, x26, x29);
    const V x31 = T::template ternary<0xCA>(a1, x28, x30);
    const V x32 = T::template ternary<0x2A>(a3, x25, x31);
    const V x33 = T::template ternary<0xAC>(a6, x16, x19);
    const V x34 = T::template ternary<0xAC>(a1, x22, x33);
    const V x35 = T::template ternary<0xAE>(a2, a3, x11);
    const V x36 = T::template ternary<0x3A>(a6, x8, x35);
    const V x37 = T::template ternary<0x8E>(x7, x23, x36);
    const V x38 = T::template ternary<0xCA>(a1, x26, x37);
    // 0x3C is a ^ b whatever c is, so o1 is passed twice just to fill the third operand. The
    // outputs are XORed into, not assigned, so the caller must have set them before the call. With
    // all six inputs 0, x32, x34 and x38 come out 1 and x23 comes out 0: 1110, or 14, the first
    // entry of S1, which shows o1 to be the high bit.
    o1 = T::template ternary<0x3C>(x32, o1, o1);
    o2 = T::template ternary<0x3C>(x34, o2, o2);
    o3 = T::template ternary<0x3C>(x38, o3, o3);
    o4 = T::template ternary<0x3C>(x23, o4, o4);
}

// S2: 34 functions.
template <class V, class T>
inline void s2(V a1, V a2, V a3, V a4, V a5, V a6, V& o1, V& o2, V& o3, V& o4) {
    const V x7 = T::template ternary<0x89>(a2, a4, a5);
    const V x8 = T::template ternary<0x5B>(a2, a4, a5);
    // Two functions of the same three inputs and a select by a fourth can give every function of
    // four bits, here a2 to a5. All eight circuits open with this pattern, differing in which bit
    // does the selecting.
    const V x9 = T::template ternary<0xAC>(a3, x7, x8);
    const V x10 = T::template ternary<0xBE>(a2, a3, a4);
    const V x11 = T::template ternary<0x82>(a3, x9, x10);
    const V x12 = T::template ternary<0x69>(a3, a4, x8);
    const V x13 = T::template ternary<0x95>(a3, a5, x12);
    const V x14 = T::template ternary<0xAC>(a1, x9, x11);
    const V x15 = T::template ternary<0xA3>(a5, x9, x13);
    const V x16 = T::template ternary<0x4D>(a3, x9, x15);
    const V x17 = T::template ternary<0xCA>(a1, x15, x16);
    const V x18 = T::template ternary<0xB4>(x10, x13, x17);
    const V x19 = T::template ternary<0xA1>(x8, x10, x18);
    const V x20 = T::template ternary<0x56>(a2, a5, x12);
    const V x21 = T::template ternary<0x96>(a4, x9, x19);
    const V x22 = T::template ternary<0x89>(a5, x10, x12);
    const V x23 = T::template ternary<0x6C>(x10, x20, x21);
    const V x24 = T::template ternary<0xAC>(a1, x22, x23);
    // The x numbers follow the order of computation, not of the outputs: this is the finished o3
    // term, ready before those of o1, o2 and o4. The last four gates of each function hold the
    // real assignment of terms to outputs.
    const V x25 = T::template ternary<0xCA>(a6, x14, x24);
    const V x26 = T::template ternary<0xCA>(x8, x13, x18);
    const V x27 = T::template ternary<0x68>(x8, x14, x20);
    const V x28 = T::template ternary<0xEA>(a1, x12, x27);
    const V x29 = T::template ternary<0x2B>(x19, x26, x28);
    const V x30 = T::template ternary<0xCA>(a1, x13, x20);
    const V x31 = T::template ternary<0xAC>(a6, x29, x30);
    const V x32 = T::template ternary<0x96>(a1, x9, x13);
    const V x33 = T::template ternary<0xAC>(a6, x17, x32);
    // The select is steered by the computed x7, not by an input bit. Its result is the o4 term
    // where a6 = 1; x35 serves a6 = 0.
    const V x34 = T::template ternary<0xAC>(x7, x19, x22);
    const V x35 = T::template ternary<0xCA>(a1, x21, x26);
    const V x36 = T::template ternary<0xCA>(a6, x34, x35);
    // With all six inputs 1 the selects take x30 = x13 = 1 for o1, x32 = 1 ^ 0 ^ 1 = 0 for o2, x14
    // = x11 = 0 for o3 and x34 = x22 = 1 for o4: 1001, or 9, the last entry of S2.
    o1 = T::template ternary<0x3C>(x31, o1, o1);
    o2 = T::template ternary<0x3C>(x33, o2, o2);
    o3 = T::template ternary<0x3C>(x25, o3, o3);
    o4 = T::template ternary<0x3C>(x36, o4, o4);
}

// S3: 33 functions.
template <class V, class T>
inline void s3(V a1, V a2, V a3, V a4, V a5, V a6, V& o1, V& o2, V& o3, V& o4) {
    const V x7 = T::template ternary<0x69>(a3, a4, a5);
    const V x8 = T::template ternary<0xD2>(a3, a4, a5);
    const V x9 = T::template ternary<0xCA>(a2, x7, x8);
    const V x10 = T::template ternary<0x78>(a2, a3, a5);
    const V x11 = T::template ternary<0xA3>(a4, x7, x10);
    const V x12 = T::template ternary<0x9A>(a4, a5, x10);
    // A two-input gate, a6 ^ x12, which relies on V{} being all zeros: 0x14 has bits 2 and 4 set,
    // both with c = 0, so a set bit in the third operand would force the result to 0. Unlike in
    // the 0x3C gates, that operand cannot be filled with just anything.
    const V x13 = T::template ternary<0x14>(a6, x12, V{});
    const V x14 = T::template ternary<0x69>(a3, a4, x13);
    const V x15 = T::template ternary<0x39>(a6, x7, x10);
    const V x16 = T::template ternary<0x69>(a2, x10, x14);
    const V x17 = T::template ternary<0xAB>(a4, x9, x16);
    const V x18 = T::template ternary<0x7D>(x8, x11, x14);
    const V x19 = T::template ternary<0x62>(a2, a6, x7);
    const V x20 = T::template ternary<0xAE>(a2, x18, x19);
    const V x21 = T::template ternary<0x8A>(x13, x15, x20);
    const V x22 = T::template ternary<0x26>(x8, x13, x19);
    const V x23 = T::template ternary<0xB2>(x17, x21, x22);
    // x21 does double duty: it is the o1 term where a1 = 1, and x23 reworks it into the one for a1
    // = 0.
    const V x24 = T::template ternary<0xCA>(a1, x21, x23);
    const V x25 = T::template ternary<0xA2>(x11, x15, x18);
    const V x26 = T::template ternary<0xAC>(a4, x14, x15);
    const V x27 = T::template ternary<0xAC>(a1, x25, x26);
    const V x28 = T::template ternary<0x8A>(x11, x12, x17);
    // Where a1 = 0 the o4 term is x13 = a6 ^ x12, and x12 does not depend on a6, so the first two
    // rows of S3 have opposite low bits: input 0 gives 10, input 1 gives 13.
    const V x29 = T::template ternary<0xAC>(a1, x13, x28);
    const V x30 = T::template ternary<0xD1>(a2, a4, a5);
    const V x31 = T::template ternary<0x2E>(a2, x16, x30);
    // x9, built from a2 to a5 alone, serves unchanged as the row a1 a6 = 01 of o3, and x11 as row
    // 11 in x34. x31 and x33 supply the two rows with a6 = 0.
    const V x32 = T::template ternary<0xCA>(a6, x9, x31);
    const V x33 = T::template ternary<0x87>(x12, x17, x20);
    const V x34 = T::template ternary<0xCA>(a6, x11, x33);
    const V x35 = T::template ternary<0xAC>(a1, x32, x34);
    o1 = T::template ternary<0x3C>(x24, o1, o1);
    o2 = T::template ternary<0x3C>(x27, o2, o2);
    o3 = T::template ternary<0x3C>(x35, o3, o3);
    o4 = T::template ternary<0x3C>(x29, o4, o4);
}

// S4: 25 functions.
template <class V, class T>
inline void s4(V a1, V a2, V a3, V a4, V a5, V a6, V& o1, V& o2, V& o3, V& o4) {
    const V x7 = T::template ternary<0x2D>(a3, a4, a5);
    const V x8 = T::template ternary<0x63>(a3, a4, a5);
    const V x9 = T::template ternary<0xCA>(a2, x7, x8);
    const V x10 = T::template ternary<0xB8>(a2, a4, a5);
    const V x11 = T::template ternary<0x2E>(a2, x7, x10);
    const V x12 = T::template ternary<0x97>(a2, a3, x11);
    const V x13 = T::template ternary<0xA8>(x8, x10, x12);
    const V x14 = T::template ternary<0x25>(a2, a3, x13);
    const V x15 = T::template ternary<0x69>(a1, x9, x11);
    const V x16 = T::template ternary<0xAE>(a3, x10, x15);
    const V x17 = T::template ternary<0x2A>(a1, x14, x16);
    const V x18 = T::template ternary<0xA3>(a2, x7, x13);
    const V x19 = T::template ternary<0x96>(a5, x14, x16);
    const V x20 = T::template ternary<0xCA>(a1, x18, x19);
    // a6 enters the circuit here for the first time. x17 and x20 do not depend on it, and the pair
    // yields two outputs: (o1, o2) is (~x17, x20) where a6 = 0 and (x20, x17) where a6 = 1. An
    // edit to either value therefore changes both outputs.
    const V x21 = T::template ternary<0xA3>(a6, x17, x20);
    const V x22 = T::template ternary<0xCA>(a6, x17, x20);
    const V x23 = T::template ternary<0xCA>(a1, x9, x11);
    const V x24 = T::template ternary<0x96>(a4, x9, x14);
    const V x25 = T::template ternary<0xA3>(a1, x13, x24);
    // The same sharing for the other two outputs: (o3, o4) is (x23, ~x25) where a6 = 0 and (x25,
    // x23) where a6 = 1.
    const V x26 = T::template ternary<0xAC>(a6, x23, x25);
    const V x27 = T::template ternary<0xC5>(a6, x23, x25);
    // With all inputs 0, x17, x20 and x23 are 1 and x25 is 0, so the terms are ~1, 1, 1 and ~0:
    // 0111, or 7, the first entry of S4.
    o1 = T::template ternary<0x3C>(x21, o1, o1);
    o2 = T::template ternary<0x3C>(x22, o2, o2);
    o3 = T::template ternary<0x3C>(x26, o3, o3);
    o4 = T::template ternary<0x3C>(x27, o4, o4);
}

// S5: 38 functions.
template <class V, class T>
inline void s5(V a1, V a2, V a3, V a4, V a5, V a6, V& o1, V& o2, V& o3, V& o4) {
    const V x7 = T::template ternary<0x1A>(a3, a4, a5);
    const V x8 = T::template ternary<0xA7>(a3, a4, a5);
    const V x9 = T::template ternary<0xCA>(a2, x7, x8);
    const V x10 = T::template ternary<0x87>(a3, a4, a5);
    const V x11 = T::template ternary<0x61>(a2, a3, a4);
    const V x12 = T::template ternary<0xB8>(a4, x8, x11);
    const V x13 = T::template ternary<0x0D>(a1, a2, x10);
    // 0x02 has one bit set, for a = 0, b = 0, c = 1, so x14 is x12 where a2 and a5 are both 0, and
    // 0 elsewhere. It acts as a correction in x15, which is otherwise x9 ^ x10.
    const V x14 = T::template ternary<0x02>(a2, a5, x12);
    const V x15 = T::template ternary<0x96>(x9, x10, x14);
    const V x16 = T::template ternary<0xE9>(a2, a4, a5);
    const V x17 = T::template ternary<0xD6>(x11, x13, x16);
    const V x18 = T::template ternary<0x86>(a1, x9, x16);
    const V x19 = T::template ternary<0x9C>(a4, x7, x15);
    const V x20 = T::template ternary<0xCA>(a1, x15, x19);
    const V x21 = T::template ternary<0x27>(x7, x11, x18);
    // Where a4 = 1 this is the inverse of x20. As x34 takes x20 for a6 = 0 and x22 for a6 = 1, o2
    // then flips with a6: input 4 gives 4 (0100), input 5 gives 2 (0010).
    const V x22 = T::template ternary<0x3A>(a4, x20, x21);
    const V x23 = T::template ternary<0x96>(x10, x12, x19);
    const V x24 = T::template ternary<0xAC>(x11, x17, x18);
    const V x25 = T::template ternary<0x86>(x12, x13, x22);
    const V x26 = T::template ternary<0x29>(a3, x10, x25);
    const V x27 = T::template ternary<0xAE>(x17, x23, x26);
    const V x28 = T::template ternary<0xCA>(a6, x24, x27);
    const V x29 = T::template ternary<0xC2>(x7, x11, x13);
    const V x30 = T::template ternary<0xCA>(a6, x12, x29);
    const V x31 = T::template ternary<0x65>(a4, a5, x11);
    const V x32 = T::template ternary<0xCA>(a6, x9, x31);
    const V x33 = T::template ternary<0xAC>(a1, x30, x32);
    const V x34 = T::template ternary<0xAC>(a6, x20, x22);
    const V x35 = T::template ternary<0xDB>(a2, a6, x8);
    // x34 is the finished o2 term, used again here on the way to o3 through x37 and x40.
    const V x36 = T::template ternary<0x82>(x16, x34, x35);
    const V x37 = T::template ternary<0xBA>(x15, x23, x36);
    const V x38 = T::template ternary<0xDA>(a6, x15, x23);
    const V x39 = T::template ternary<0xCA>(a4, x23, x38);
    const V x40 = T::template ternary<0xAC>(a1, x37, x39);
    // With all inputs 0, x33 = x30 = x29 = 0, x34 = x20 = x19 = 0, x40 = x37 = 1 and x28 = x27 =
    // 0: 0010, or 2, the first entry of S5.
    o1 = T::template ternary<0x3C>(x33, o1, o1);
    o2 = T::template ternary<0x3C>(x34, o2, o2);
    o3 = T::template ternary<0x3C>(x40, o3, o3);
    o4 = T::template ternary<0x3C>(x28, o4, o4);
}

// S6: 34 functions.
template <class V, class T>
inline void s6(V a1, V a2, V a3, V a4, V a5, V a6, V& o1, V& o2, V& o3, V& o4) {
    const V x7 = T::template ternary<0x63>(a2, a3, a4);
    const V x8 = T::template ternary<0x95>(a2, a3, a4);
    const V x9 = T::template ternary<0xCA>(a5, x7, x8);
    const V x10 = T::template ternary<0xC6>(a2, a3, a4);
    const V x11 = T::template ternary<0xA3>(a5, x8, x10);
    // 0xA3 inverts the operand it takes for a = 0, so x8 is reused as ~x8 where a5 = 0, while x9
    // takes it plain for the same a5.
    const V x12 = T::template ternary<0x16>(a2, a5, x10);
    const V x13 = T::template ternary<0x59>(a5, x7, x10);
    const V x14 = T::template ternary<0xAC>(a1, x9, x13);
    const V x15 = T::template ternary<0x6A>(a2, a4, x12);
    const V x16 = T::template ternary<0xAC>(a1, x11, x15);
    const V x17 = T::template ternary<0x96>(a1, a2, x9);
    const V x18 = T::template ternary<0x5B>(a3, a5, x16);
    const V x19 = T::template ternary<0xC6>(a3, a4, x14);
    const V x20 = T::template ternary<0xA3>(x17, x18, x19);
    const V x21 = T::template ternary<0x41>(a1, x9, x12);
    const V x22 = T::template ternary<0xAC>(a2, x18, x21);
    const V x23 = T::template ternary<0xCA>(a6, x20, x22);
    const V x24 = T::template ternary<0x71>(a1, a2, x9);
    const V x25 = T::template ternary<0xC2>(x13, x14, x24);
    const V x26 = T::template ternary<0x2E>(a1, x12, x25);
    const V x27 = T::template ternary<0x91>(a1, a3, a5);
    const V x28 = T::template ternary<0xA1>(x8, x12, x27);
    // x26 and x20 do not depend on a6. x30 takes x26 where a6 = 1 and this value where a6 = 0, so
    // wherever x20 is 0 the o2 term flips with a6. x20 is also the o1 term for a6 = 1.
    const V x29 = T::template ternary<0xA3>(x20, x26, x28);
    const V x30 = T::template ternary<0xCA>(a6, x26, x29);
    const V x31 = T::template ternary<0x29>(a5, x15, x29);
    const V x32 = T::template ternary<0xBA>(x17, x28, x31);
    const V x33 = T::template ternary<0x81>(a1, x16, x28);
    const V x34 = T::template ternary<0xEB>(x17, x26, x33);
    const V x35 = T::template ternary<0xAC>(a6, x32, x34);
    // The four rows of o3, each a function of a2 to a5: x11 for a1 a6 = 00, x9 for 01, x15 for 10
    // and x13 for 11. x14 and x16 have already chosen by a1.
    const V x36 = T::template ternary<0xCA>(a6, x14, x16);
    o1 = T::template ternary<0x3C>(x23, o1, o1);
    o2 = T::template ternary<0x3C>(x30, o2, o2);
    o3 = T::template ternary<0x3C>(x36, o3, o3);
    o4 = T::template ternary<0x3C>(x35, o4, o4);
}

// S7: 32 functions.
template <class V, class T>
inline void s7(V a1, V a2, V a3, V a4, V a5, V a6, V& o1, V& o2, V& o3, V& o4) {
    const V x7 = T::template ternary<0x2C>(a2, a3, a4);
    const V x8 = T::template ternary<0x5B>(a2, a3, a4);
    const V x9 = T::template ternary<0xAC>(a5, x7, x8);
    const V x10 = T::template ternary<0x3A>(a2, a3, a4);
    // With V{} all zeros, 0x41 is the inverted XOR of a5 and x10: its bits 0 and 6 are set, where
    // a and b are equal and c is 0.
    const V x11 = T::template ternary<0x41>(a5, x10, V{});
    const V x12 = T::template ternary<0x9A>(x8, x9, x11);
    const V x13 = T::template ternary<0x9E>(a2, a4, a5);
    // 0x06 is ~a & (b ^ c), so x14 vanishes where a1 = 1, and a1 reaches x15 and x16 through it.
    const V x14 = T::template ternary<0x06>(a1, a3, x11);
    const V x15 = T::template ternary<0x65>(a4, x9, x14);
    const V x16 = T::template ternary<0x69>(a3, x11, x15);
    const V x17 = T::template ternary<0xAC>(a1, x9, x12);
    const V x18 = T::template ternary<0x63>(a1, x15, x16);
    const V x19 = T::template ternary<0x96>(a1, a3, x13);
    // x17 is used twice: as the o1 term where a6 = 0, and here, where a2 = 1, as part of the o4
    // term for a6 = 1.
    const V x20 = T::template ternary<0xCA>(a2, x17, x18);
    const V x21 = T::template ternary<0xB9>(a2, x19, x20);
    const V x22 = T::template ternary<0x29>(a1, x14, x16);
    const V x23 = T::template ternary<0x9D>(x9, x10, x22);
    const V x24 = T::template ternary<0xA2>(x13, x15, x23);
    const V x25 = T::template ternary<0xAC>(a6, x17, x24);
    const V x26 = T::template ternary<0xCA>(a1, x9, x11);
    const V x27 = T::template ternary<0x85>(x9, x19, x21);
    const V x28 = T::template ternary<0xA3>(x8, x18, x27);
    const V x29 = T::template ternary<0xAC>(a6, x26, x28);
    const V x30 = T::template ternary<0xCA>(a6, x20, x22);
    const V x31 = T::template ternary<0x8E>(x11, x12, x19);
    const V x32 = T::template ternary<0xC5>(x7, x8, x17);
    const V x33 = T::template ternary<0xAC>(x15, x21, x32);
    const V x34 = T::template ternary<0xAC>(a6, x31, x33);
    // With all inputs 0, x25 = x17 = x9 = 0, x29 = x26 = x11 = 1, x34 = x31 = 0 and x30 = x22 = 0:
    // 0100, or 4, the first entry of S7.
    o1 = T::template ternary<0x3C>(x25, o1, o1);
    o2 = T::template ternary<0x3C>(x29, o2, o2);
    o3 = T::template ternary<0x3C>(x34, o3, o3);
    o4 = T::template ternary<0x3C>(x30, o4, o4);
}

// S8: 30 functions.
template <class V, class T>
inline void s8(V a1, V a2, V a3, V a4, V a5, V a6, V& o1, V& o2, V& o3, V& o4) {
    const V x7 = T::template ternary<0x76>(a2, a4, a5);
    const V x8 = T::template ternary<0x2C>(a2, a4, a5);
    const V x9 = T::template ternary<0xAC>(a3, x7, x8);
    const V x10 = T::template ternary<0x41>(a6, x9, V{});
    // The inverted XOR of a6 and x9, again needing V{} to be zero. Where a1 = 0 it is the whole o2
    // term, so that bit flips with a6: input 0 gives 13 (1101), input 1 gives 1 (0001).
    const V x11 = T::template ternary<0x96>(a2, a3, a4);
    const V x12 = T::template ternary<0xCA>(a5, x8, x11);
    const V x13 = T::template ternary<0xD1>(x7, x11, x12);
    const V x14 = T::template ternary<0x82>(x8, x9, x13);
    const V x15 = T::template ternary<0x69>(a2, x9, x13);
    const V x16 = T::template ternary<0x53>(a5, x11, x15);
    const V x17 = T::template ternary<0x5C>(a5, x9, x15);
    const V x18 = T::template ternary<0xA9>(a4, a5, x14);
    const V x19 = T::template ternary<0x69>(a1, a4, x15);
    const V x20 = T::template ternary<0xA3>(a1, x16, x17);
    // x20 is free of a6 and serves two outputs: plain in x22 as the o1 term for a6 = 1, inverted
    // in x32 as the o4 term for a6 = 0.
    const V x21 = T::template ternary<0x8E>(x12, x18, x19);
    const V x22 = T::template ternary<0xCA>(a6, x20, x21);
    const V x23 = T::template ternary<0xCA>(a6, x12, x14);
    const V x24 = T::template ternary<0xAC>(a1, x10, x23);
    const V x25 = T::template ternary<0x6D>(x10, x16, x17);
    // No select by a6 stands before o3; a6 reaches it through x10 in this gate, then by way of
    // x26, x27 and x28.
    const V x26 = T::template ternary<0xA2>(x7, x18, x25);
    const V x27 = T::template ternary<0x5C>(a2, x18, x26);
    const V x28 = T::template ternary<0x2B>(x12, x14, x27);
    const V x29 = T::template ternary<0xCA>(a1, x26, x28);
    // 0xE8 is the majority of its inputs, 1 where at least two of them are set.
    const V x30 = T::template ternary<0xE8>(a1, a5, x13);
    const V x31 = T::template ternary<0xCA>(x14, x19, x30);
    const V x32 = T::template ternary<0xA3>(a6, x20, x31);
    o1 = T::template ternary<0x3C>(x22, o1, o1);
    o2 = T::template ternary<0x3C>(x24, o2, o2);
    o3 = T::template ternary<0x3C>(x29, o3, o3);
    o4 = T::template ternary<0x3C>(x32, o4, o4);
}

} // namespace des::lut3
