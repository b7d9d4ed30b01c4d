// The DES S-boxes as circuits over bit vectors, made by sbox_gen.cpp:
//   des_sbox_gen lut3 2000
// 2000 random circuits for each S-box in each of 16 streams, stream k of S-box n
// seeded with 0x5EED0000 + 64 n + k, the smallest kept (7 seconds on 15 threads).
// 283 functions in all (S1 to S8: 37, 38, 36, 26, 39, 36, 37, 34), the XORs into o1..o4 counted.
// Each takes the six input bits and XORs its four output bits into o1..o4;
// every gate is a function of three inputs, T::template ternary<Imm>(a, b, c),
// bit (a << 2) | (b << 1) | c of Imm its value (vpternlog's order).
// Generated: edit the generator, not this file.
#pragma once

namespace des::lut3 {

// S1: 37 functions.
template <class V, class T>
inline void s1(V a1, V a2, V a3, V a4, V a5, V a6, V& o1, V& o2, V& o3, V& o4) {
    const V x7 = T::template ternary<0x69>(a2, a3, a4);
    const V x8 = T::template ternary<0xCA>(a2, a3, a4);
    const V x9 = T::template ternary<0xCA>(a5, x7, x8);
    const V x10 = T::template ternary<0xE1>(a3, a4, a5);
    const V x11 = T::template ternary<0x3A>(a2, x9, x10);
    const V x12 = T::template ternary<0xAC>(a1, x9, x11);
    const V x13 = T::template ternary<0x56>(a2, a3, a5);
    const V x14 = T::template ternary<0x78>(a2, a3, a5);
    const V x15 = T::template ternary<0xAC>(a4, x13, x14);
    const V x16 = T::template ternary<0x78>(x8, x10, x14);
    const V x17 = T::template ternary<0xCA>(a1, x15, x16);
    const V x18 = T::template ternary<0xCA>(a6, x12, x17);
    const V x19 = T::template ternary<0x65>(a2, x9, x16);
    const V x20 = T::template ternary<0x43>(a4, x9, x11);
    const V x21 = T::template ternary<0xCA>(a6, x19, x20);
    const V x22 = T::template ternary<0x96>(a6, x9, x10);
    const V x23 = T::template ternary<0xEB>(x8, x20, x22);
    const V x24 = T::template ternary<0x2A>(x10, x15, x23);
    const V x25 = T::template ternary<0xCA>(a1, x21, x24);
    const V x26 = T::template ternary<0xC7>(a2, a4, a5);
    const V x27 = T::template ternary<0x28>(a6, x11, x26);
    const V x28 = T::template ternary<0xAB>(a4, x7, x27);
    const V x29 = T::template ternary<0x49>(x7, x14, x28);
    const V x30 = T::template ternary<0xB8>(x7, x23, x29);
    const V x31 = T::template ternary<0xAC>(a1, x28, x30);
    const V x32 = T::template ternary<0x69>(a2, a4, x10);
    const V x33 = T::template ternary<0x3A>(a1, x13, x32);
    const V x34 = T::template ternary<0x2A>(a5, x8, x33);
    const V x35 = T::template ternary<0xAB>(x20, x22, x34);
    const V x36 = T::template ternary<0x1B>(a2, x13, x27);
    const V x37 = T::template ternary<0x65>(a4, a5, x24);
    const V x38 = T::template ternary<0xAC>(a1, x36, x37);
    const V x39 = T::template ternary<0xCA>(a6, x35, x38);
    o1 = T::template ternary<0x3C>(x39, o1, o1);
    o2 = T::template ternary<0x3C>(x25, o2, o2);
    o3 = T::template ternary<0x3C>(x31, o3, o3);
    o4 = T::template ternary<0x3C>(x18, o4, o4);
}

// S2: 38 functions.
template <class V, class T>
inline void s2(V a1, V a2, V a3, V a4, V a5, V a6, V& o1, V& o2, V& o3, V& o4) {
    const V x7 = T::template ternary<0x9C>(a2, a3, a4);
    const V x8 = T::template ternary<0x69>(a2, a3, a4);
    const V x9 = T::template ternary<0xAC>(a5, x7, x8);
    const V x10 = T::template ternary<0x41>(a2, a3, a5);
    const V x11 = T::template ternary<0x96>(a3, x9, x10);
    const V x12 = T::template ternary<0xAC>(a1, x9, x11);
    const V x13 = T::template ternary<0x65>(a2, a3, x9);
    const V x14 = T::template ternary<0x96>(a2, a5, x7);
    const V x15 = T::template ternary<0xAC>(a1, x13, x14);
    const V x16 = T::template ternary<0xCA>(a6, x12, x15);
    const V x17 = T::template ternary<0xA4>(a4, x9, x13);
    const V x18 = T::template ternary<0x56>(a2, a5, x17);
    const V x19 = T::template ternary<0xAC>(a6, x17, x18);
    const V x20 = T::template ternary<0x2E>(x8, x10, x19);
    const V x21 = T::template ternary<0x2D>(a2, a3, a4);
    const V x22 = T::template ternary<0x3A>(a5, x9, x21);
    const V x23 = T::template ternary<0xA4>(a3, x13, x18);
    const V x24 = T::template ternary<0xAC>(a6, x22, x23);
    const V x25 = T::template ternary<0xCA>(a1, x20, x24);
    const V x26 = T::template ternary<0x4B>(a2, a3, x24);
    const V x27 = T::template ternary<0x2E>(a3, x19, x26);
    const V x28 = T::template ternary<0xA4>(x8, x16, x27);
    const V x29 = T::template ternary<0x8A>(x13, x21, x28);
    const V x30 = T::template ternary<0xA9>(x8, x19, x29);
    const V x31 = T::template ternary<0x56>(x17, x23, x30);
    const V x32 = T::template ternary<0x60>(a1, x13, x31);
    const V x33 = T::template ternary<0x8B>(a4, x15, x32);
    const V x34 = T::template ternary<0xAC>(a6, x31, x33);
    const V x35 = T::template ternary<0xAC>(a1, x30, x34);
    const V x36 = T::template ternary<0x96>(a1, x11, x23);
    const V x37 = T::template ternary<0xC5>(a5, x11, x23);
    const V x38 = T::template ternary<0x4D>(a3, x23, x37);
    const V x39 = T::template ternary<0xCA>(a1, x37, x38);
    const V x40 = T::template ternary<0xCA>(a6, x36, x39);
    o1 = T::template ternary<0x3C>(x16, o1, o1);
    o2 = T::template ternary<0x3C>(x40, o2, o2);
    o3 = T::template ternary<0x3C>(x25, o3, o3);
    o4 = T::template ternary<0x3C>(x35, o4, o4);
}

// S3: 36 functions.
template <class V, class T>
inline void s3(V a1, V a2, V a3, V a4, V a5, V a6, V& o1, V& o2, V& o3, V& o4) {
    const V x7 = T::template ternary<0x96>(a2, a3, a6);
    const V x8 = T::template ternary<0x96>(a2, a4, a6);
    const V x9 = T::template ternary<0xCA>(a5, x7, x8);
    const V x10 = T::template ternary<0x1B>(a2, a4, a6);
    const V x11 = T::template ternary<0x34>(a2, a4, a6);
    const V x12 = T::template ternary<0xAC>(a3, x10, x11);
    const V x13 = T::template ternary<0x95>(a2, x7, x12);
    const V x14 = T::template ternary<0xAC>(a5, x12, x13);
    const V x15 = T::template ternary<0xAC>(a1, x9, x14);
    const V x16 = T::template ternary<0x6C>(a3, a5, x8);
    const V x17 = T::template ternary<0xA2>(a3, a4, x16);
    const V x18 = T::template ternary<0x76>(a4, a5, x7);
    const V x19 = T::template ternary<0xAC>(a2, x17, x18);
    const V x20 = T::template ternary<0x69>(a3, a4, x14);
    const V x21 = T::template ternary<0xAB>(a2, x9, x20);
    const V x22 = T::template ternary<0x2B>(x12, x18, x21);
    const V x23 = T::template ternary<0x8E>(a5, x16, x22);
    const V x24 = T::template ternary<0xCA>(a1, x19, x23);
    const V x25 = T::template ternary<0xA5>(a1, a2, x9);
    const V x26 = T::template ternary<0x65>(a6, x16, x25);
    const V x27 = T::template ternary<0xAC>(a4, x25, x26);
    const V x28 = T::template ternary<0x2E>(a1, a5, a6);
    const V x29 = T::template ternary<0xAC>(x9, x12, x28);
    const V x30 = T::template ternary<0x2B>(x10, x27, x29);
    const V x31 = T::template ternary<0xCA>(a3, x27, x30);
    const V x32 = T::template ternary<0xC1>(x24, x25, x30);
    const V x33 = T::template ternary<0x39>(a1, x8, x18);
    const V x34 = T::template ternary<0xCA>(a5, x32, x33);
    const V x35 = T::template ternary<0x69>(a1, a5, x13);
    const V x36 = T::template ternary<0x82>(a4, x31, x35);
    const V x37 = T::template ternary<0xEA>(x14, x30, x36);
    const V x38 = T::template ternary<0xAC>(a2, x34, x37);
    o1 = T::template ternary<0x3C>(x38, o1, o1);
    o2 = T::template ternary<0x3C>(x31, o2, o2);
    o3 = T::template ternary<0x3C>(x24, o3, o3);
    o4 = T::template ternary<0x3C>(x15, o4, o4);
}

// S4: 26 functions.
template <class V, class T>
inline void s4(V a1, V a2, V a3, V a4, V a5, V a6, V& o1, V& o2, V& o3, V& o4) {
    const V x7 = T::template ternary<0xA9>(a2, a3, a4);
    const V x8 = T::template ternary<0x5C>(a2, a3, a4);
    const V x9 = T::template ternary<0xCA>(a5, x7, x8);
    const V x10 = T::template ternary<0xC9>(a2, a3, a5);
    const V x11 = T::template ternary<0x2E>(x8, x9, x10);
    const V x12 = T::template ternary<0xCA>(a1, x9, x11);
    const V x13 = T::template ternary<0x69>(a1, x7, x10);
    const V x14 = T::template ternary<0x8A>(x10, x12, x13);
    const V x15 = T::template ternary<0x96>(a1, a2, a3);
    const V x16 = T::template ternary<0x8B>(x7, x11, x15);
    const V x17 = T::template ternary<0xAC>(a5, x14, x16);
    const V x18 = T::template ternary<0xAC>(a6, x12, x17);
    const V x19 = T::template ternary<0xC5>(a6, x12, x17);
    const V x20 = T::template ternary<0x56>(a2, x7, x11);
    const V x21 = T::template ternary<0xC6>(a2, x9, x13);
    const V x22 = T::template ternary<0xCA>(a1, x20, x21);
    const V x23 = T::template ternary<0x23>(a3, a5, x20);
    const V x24 = T::template ternary<0xE2>(x11, x15, x23);
    const V x25 = T::template ternary<0x2A>(a4, x15, x24);
    const V x26 = T::template ternary<0xEA>(a5, x13, x25);
    const V x27 = T::template ternary<0xAC>(a6, x22, x26);
    const V x28 = T::template ternary<0x3A>(a6, x22, x26);
    o1 = T::template ternary<0x3C>(x19, o1, o1);
    o2 = T::template ternary<0x3C>(x18, o2, o2);
    o3 = T::template ternary<0x3C>(x28, o3, o3);
    o4 = T::template ternary<0x3C>(x27, o4, o4);
}

// S5: 39 functions.
template <class V, class T>
inline void s5(V a1, V a2, V a3, V a4, V a5, V a6, V& o1, V& o2, V& o3, V& o4) {
    const V x7 = T::template ternary<0x4B>(a1, a4, a6);
    const V x8 = T::template ternary<0x96>(a1, a4, a6);
    const V x9 = T::template ternary<0xCA>(a3, x7, x8);
    const V x10 = T::template ternary<0x76>(a1, a3, a6);
    const V x11 = T::template ternary<0x3A>(a4, x9, x10);
    const V x12 = T::template ternary<0xAC>(a2, x9, x11);
    const V x13 = T::template ternary<0x65>(a1, a3, x12);
    const V x14 = T::template ternary<0x62>(a1, a2, a3);
    const V x15 = T::template ternary<0xCA>(a4, x13, x14);
    const V x16 = T::template ternary<0x2B>(x9, x11, x15);
    const V x17 = T::template ternary<0xAC>(a5, x12, x16);
    const V x18 = T::template ternary<0x81>(a1, a2, x9);
    const V x19 = T::template ternary<0x1A>(x8, x10, x18);
    const V x20 = T::template ternary<0x89>(a2, x13, x19);
    const V x21 = T::template ternary<0xBE>(a4, x15, x20);
    const V x22 = T::template ternary<0xA2>(x10, x12, x21);
    const V x23 = T::template ternary<0x1C>(a1, a4, x12);
    const V x24 = T::template ternary<0xE9>(x8, x21, x23);
    const V x25 = T::template ternary<0xA3>(x11, x22, x24);
    const V x26 = T::template ternary<0x0A>(x19, x21, x25);
    const V x27 = T::template ternary<0xCA>(a5, x22, x26);
    const V x28 = T::template ternary<0x96>(a3, x21, x25);
    const V x29 = T::template ternary<0xEA>(x8, x21, x28);
    const V x30 = T::template ternary<0x86>(a1, a2, a3);
    const V x31 = T::template ternary<0x3A>(x7, x13, x30);
    const V x32 = T::template ternary<0xA3>(a2, x8, x9);
    const V x33 = T::template ternary<0xCA>(a4, x31, x32);
    const V x34 = T::template ternary<0xCA>(a5, x29, x33);
    const V x35 = T::template ternary<0xA8>(x10, x24, x34);
    const V x36 = T::template ternary<0x93>(a6, x24, x31);
    const V x37 = T::template ternary<0xAC>(x11, x15, x36);
    const V x38 = T::template ternary<0x35>(a2, a4, x37);
    const V x39 = T::template ternary<0xAC>(a1, x22, x38);
    const V x40 = T::template ternary<0xCA>(a5, x37, x39);
    const V x41 = T::template ternary<0x9A>(x18, x32, x40);
    o1 = T::template ternary<0x3C>(x27, o1, o1);
    o2 = T::template ternary<0x3C>(x17, o2, o2);
    o3 = T::template ternary<0x3C>(x41, o3, o3);
    o4 = T::template ternary<0x3C>(x35, o4, o4);
}

// S6: 36 functions.
template <class V, class T>
inline void s6(V a1, V a2, V a3, V a4, V a5, V a6, V& o1, V& o2, V& o3, V& o4) {
    const V x7 = T::template ternary<0x96>(a1, a4, a6);
    const V x8 = T::template ternary<0x14>(a2, x7, V{});
    const V x9 = T::template ternary<0x08>(a1, a2, a2);
    const V x10 = T::template ternary<0xEC>(a4, x7, x9);
    const V x11 = T::template ternary<0xAC>(a3, x8, x10);
    const V x12 = T::template ternary<0xB2>(a1, a2, a4);
    const V x13 = T::template ternary<0xA3>(a6, x7, x12);
    const V x14 = T::template ternary<0x46>(a6, x8, x13);
    const V x15 = T::template ternary<0xCA>(a3, x13, x14);
    const V x16 = T::template ternary<0xCA>(a5, x11, x15);
    const V x17 = T::template ternary<0x56>(x8, x9, x14);
    const V x18 = T::template ternary<0xAC>(a5, x8, x17);
    const V x19 = T::template ternary<0x9A>(a1, a6, x8);
    const V x20 = T::template ternary<0x14>(a5, x19, V{});
    const V x21 = T::template ternary<0x26>(x8, x9, x20);
    const V x22 = T::template ternary<0xB2>(x8, x18, x21);
    const V x23 = T::template ternary<0xCA>(a3, x18, x22);
    const V x24 = T::template ternary<0x94>(a1, a3, x8);
    const V x25 = T::template ternary<0x42>(a1, a2, a3);
    const V x26 = T::template ternary<0xBA>(a1, x24, x25);
    const V x27 = T::template ternary<0xCA>(a4, x24, x26);
    const V x28 = T::template ternary<0xE2>(a4, x9, x27);
    const V x29 = T::template ternary<0x6C>(a2, x15, x23);
    const V x30 = T::template ternary<0xA3>(a4, x25, x29);
    const V x31 = T::template ternary<0x2A>(a1, x8, x30);
    const V x32 = T::template ternary<0xAC>(a5, x28, x31);
    const V x33 = T::template ternary<0x65>(a1, x18, x21);
    const V x34 = T::template ternary<0xCA>(a3, x21, x33);
    const V x35 = T::template ternary<0x99>(a1, a3, x8);
    const V x36 = T::template ternary<0x3A>(a5, x24, x35);
    const V x37 = T::template ternary<0x8A>(x18, x19, x36);
    const V x38 = T::template ternary<0xCA>(a4, x34, x37);
    o1 = T::template ternary<0x3C>(x16, o1, o1);
    o2 = T::template ternary<0x3C>(x38, o2, o2);
    o3 = T::template ternary<0x3C>(x23, o3, o3);
    o4 = T::template ternary<0x3C>(x32, o4, o4);
}

// S7: 37 functions.
template <class V, class T>
inline void s7(V a1, V a2, V a3, V a4, V a5, V a6, V& o1, V& o2, V& o3, V& o4) {
    const V x7 = T::template ternary<0x3A>(a2, a3, a4);
    const V x8 = T::template ternary<0x9C>(a2, a3, a4);
    const V x9 = T::template ternary<0xAC>(a5, x7, x8);
    const V x10 = T::template ternary<0x96>(a2, a3, a4);
    const V x11 = T::template ternary<0x3A>(a5, x8, x10);
    const V x12 = T::template ternary<0xCA>(a1, x9, x11);
    const V x13 = T::template ternary<0x35>(a2, x9, x10);
    const V x14 = T::template ternary<0xB8>(a2, a4, a5);
    const V x15 = T::template ternary<0xAC>(a3, x10, x14);
    const V x16 = T::template ternary<0xCA>(a1, x13, x15);
    const V x17 = T::template ternary<0xAC>(a6, x12, x16);
    const V x18 = T::template ternary<0x86>(a2, a3, a5);
    const V x19 = T::template ternary<0xB8>(x7, x11, x18);
    const V x20 = T::template ternary<0xD1>(a5, x8, x19);
    const V x21 = T::template ternary<0xAC>(a6, x19, x20);
    const V x22 = T::template ternary<0x61>(a2, a5, x7);
    const V x23 = T::template ternary<0x09>(a1, a5, x7);
    const V x24 = T::template ternary<0xCA>(a6, x22, x23);
    const V x25 = T::template ternary<0xBA>(x7, x9, x24);
    const V x26 = T::template ternary<0xCA>(a1, x21, x25);
    const V x27 = T::template ternary<0x69>(a1, x14, x19);
    const V x28 = T::template ternary<0xEA>(a4, x10, x27);
    const V x29 = T::template ternary<0x2A>(x10, x16, x28);
    const V x30 = T::template ternary<0xA8>(a5, x13, x29);
    const V x31 = T::template ternary<0xBA>(x7, x19, x30);
    const V x32 = T::template ternary<0xCA>(a5, x7, x10);
    const V x33 = T::template ternary<0xCA>(a1, x32, x19);
    const V x34 = T::template ternary<0xCA>(a6, x31, x33);
    const V x35 = T::template ternary<0x95>(a3, x7, x27);
    const V x36 = T::template ternary<0xA6>(a3, x18, x32);
    const V x37 = T::template ternary<0x65>(a2, x14, x35);
    const V x38 = T::template ternary<0xCA>(a1, x36, x37);
    const V x39 = T::template ternary<0xAC>(a6, x35, x38);
    o1 = T::template ternary<0x3C>(x34, o1, o1);
    o2 = T::template ternary<0x3C>(x26, o2, o2);
    o3 = T::template ternary<0x3C>(x17, o3, o3);
    o4 = T::template ternary<0x3C>(x39, o4, o4);
}

// S8: 34 functions.
template <class V, class T>
inline void s8(V a1, V a2, V a3, V a4, V a5, V a6, V& o1, V& o2, V& o3, V& o4) {
    const V x7 = T::template ternary<0x39>(a2, a3, a5);
    const V x8 = T::template ternary<0x65>(a2, a3, a5);
    const V x9 = T::template ternary<0xAC>(a4, x7, x8);
    const V x10 = T::template ternary<0x62>(a3, a4, a5);
    const V x11 = T::template ternary<0x4A>(a2, a5, x10);
    const V x12 = T::template ternary<0xA9>(a5, x9, x11);
    const V x13 = T::template ternary<0xAC>(a1, x9, x12);
    const V x14 = T::template ternary<0x96>(a2, a3, a4);
    const V x15 = T::template ternary<0x63>(a2, a3, a4);
    const V x16 = T::template ternary<0xAC>(a5, x14, x15);
    const V x17 = T::template ternary<0x3A>(a2, a3, a4);
    const V x18 = T::template ternary<0x3A>(a5, x16, x17);
    const V x19 = T::template ternary<0xAC>(a1, x16, x18);
    const V x20 = T::template ternary<0xAC>(a6, x13, x19);
    const V x21 = T::template ternary<0x71>(a2, x8, x9);
    const V x22 = T::template ternary<0x4D>(a3, x10, x21);
    const V x23 = T::template ternary<0xCA>(a1, x21, x22);
    const V x24 = T::template ternary<0xA3>(a6, x19, x23);
    const V x25 = T::template ternary<0x6A>(a3, a5, x14);
    const V x26 = T::template ternary<0x6A>(a5, x15, x17);
    const V x27 = T::template ternary<0xCA>(a1, x25, x26);
    const V x28 = T::template ternary<0xA3>(a1, x8, x9);
    const V x29 = T::template ternary<0xB2>(x8, x27, x28);
    const V x30 = T::template ternary<0xCA>(a6, x27, x29);
    const V x31 = T::template ternary<0x95>(a5, x8, x14);
    const V x32 = T::template ternary<0xA6>(a4, x8, x14);
    const V x33 = T::template ternary<0xAC>(a6, x31, x32);
    const V x34 = T::template ternary<0xD1>(a2, a4, x33);
    const V x35 = T::template ternary<0xE2>(x11, x23, x34);
    const V x36 = T::template ternary<0xCA>(a1, x33, x35);
    o1 = T::template ternary<0x3C>(x20, o1, o1);
    o2 = T::template ternary<0x3C>(x30, o2, o2);
    o3 = T::template ternary<0x3C>(x36, o3, o3);
    o4 = T::template ternary<0x3C>(x24, o4, o4);
}

} // namespace des::lut3
