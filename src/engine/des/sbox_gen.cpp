// The generator of the S-box circuits in sbox_circuits.h: a random search
// for small circuits of AND, OR, XOR, AND-NOT and NOT gates, one circuit
// per S-box with its four outputs sharing gates. Run as
//   des_sbox_gen SECONDS > src/engine/des/sbox_circuits.h  (then clang-format -i it)
// (SECONDS of search per S-box, the eight searched side by side).
//
// Every function of the six inputs is a 64-bit truth table (bit x is its
// value for the inputs x, b1 the most significant bit), so a gate is one
// operation on two tables and a circuit is checked on all 64 inputs at
// once. An output is made by solve(): a gate already made, or one new gate
// over two made ones, that gives the wanted values on the inputs that
// matter ("care"); else a split on an input (or a gate already made) s:
//   t = g ^ (s & h)      g right where s is 0, h fixes the rest
//   t = g ^ (~s & h)     the same the other way round
//   t = g | (s & h)      where g, right where s is 0, is within t elsewhere
// each half solved on its own inputs only, so that it may reuse any gate
// that agrees there. Which split, which selector and which output first are
// random; the smallest of all the circuits found is kept. (The multiplexer
// (s & h1) | (~s & h0) as a fourth split made every circuit larger.) Each is checked
// against the S-box table before it is printed, and the tests check the
// printed circuits again, on every input of every S-box.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/des/tables.h"

namespace {

using Table = std::uint64_t;

enum class Op : char { Zero, Input, And, Or, Xor, AndNot, Not };

struct Gate {
    Table table = 0;
    Op op = Op::Zero;
    int a = 0; // AndNot: ~a & b
    int b = 0;
};

constexpr Table kAll = ~Table{0};

Table input_table(int k) { // k = 1..6: input bit b_k
    Table t = 0;
    for (unsigned x = 0; x < 64; ++x)
        if ((x >> (6 - k)) & 1) t |= Table{1} << x;
    return t;
}

Table apply(Op op, Table a, Table b) {
    switch (op) {
    case Op::And:
        return a & b;
    case Op::Or:
        return a | b;
    case Op::Xor:
        return a ^ b;
    case Op::AndNot:
        return ~a & b;
    case Op::Not:
        return ~a;
    default:
        return 0;
    }
}

class Search {
  public:
    explicit Search(std::uint32_t seed) : rng_(seed) {}

    // One random circuit for the four outputs; its gates and the output
    // gates, in the order b1..b4.
    std::vector<Gate> circuit(const Table (&outputs)[4], int (&out)[4]) {
        gates_.assign(1, Gate{});
        for (int k = 1; k <= 6; ++k)
            gates_.push_back({input_table(k), Op::Input, k, 0});
        int order[4] = {0, 1, 2, 3};
        std::shuffle(order, order + 4, rng_);
        for (int i : order)
            out[i] = solve(outputs[i], kAll);
        return gates_;
    }

  private:
    int find(Table t, Table care) const {
        for (std::size_t i = 0; i < gates_.size(); ++i)
            if (((gates_[i].table ^ t) & care) == 0) return static_cast<int>(i);
        return -1;
    }

    // A gate, simplified where an operand is zero, shared where one with
    // the same table exists.
    int gate(Op op, int a, int b) {
        const bool za = a == 0, zb = b == 0;
        if (op == Op::And && (za || zb)) return 0;
        if ((op == Op::Or || op == Op::Xor) && za) return b;
        if ((op == Op::Or || op == Op::Xor) && zb) return a;
        if (op == Op::AndNot && za) return b;
        if (op == Op::AndNot && zb) return 0;
        const Table t = apply(op, gates_[a].table, gates_[b].table);
        const int same = find(t, kAll);
        if (same >= 0) return same;
        gates_.push_back({t, op, a, b});
        return static_cast<int>(gates_.size() - 1);
    }

    // A new gate over two made ones that matches t where care says.
    int one_gate(Table t, Table care) {
        const int n = static_cast<int>(gates_.size());
        for (int i = 1; i < n; ++i) {
            if (((~gates_[i].table ^ t) & care) == 0) return gate(Op::Not, i, i);
            for (int j = 1; j < n; ++j) {
                const Table a = gates_[i].table, b = gates_[j].table;
                if (j > i) {
                    if ((((a & b) ^ t) & care) == 0) return gate(Op::And, i, j);
                    if ((((a | b) ^ t) & care) == 0) return gate(Op::Or, i, j);
                    if ((((a ^ b) ^ t) & care) == 0) return gate(Op::Xor, i, j);
                }
                if (i != j && (((~a & b) ^ t) & care) == 0) return gate(Op::AndNot, i, j);
            }
        }
        return -1;
    }

    int solve(Table t, Table care) {
        if (care == 0) return 0;
        if (const int g = find(t, care); g >= 0) return g;
        if (const int g = one_gate(t, care); g >= 0) return g;
        // A selector that splits what matters: the outer bits b1 and b6
        // (which pick the S-box's row) while they split it, in either
        // order, then any input. (Gates already made as selectors, and
        // the inner bits first, gave larger circuits.)
        int s = 0;
        for (int tries = 0; s == 0; ++tries) {
            const int c = tries < 8 ? (rng_() % 2 != 0 ? 1 : 6) : 1 + static_cast<int>(rng_() % 6);
            const Table sel = gates_[c].table;
            if ((care & sel) != 0 && (care & ~sel) != 0) s = c;
        }
        const Table sel = gates_[s].table;
        // Mostly the first split, which gave the smallest circuits; the
        // others now and then, for variety.
        const auto pick = rng_() % 20;
        switch (pick < 14 ? 0 : pick < 17 ? 1 : 2) {
        case 0: {
            const int g = solve(t, care & ~sel);
            const int h = solve(t ^ gates_[g].table, care & sel);
            return gate(Op::Xor, g, gate(Op::And, s, h));
        }
        case 1: {
            const int g = solve(t, care & sel);
            const int h = solve(t ^ gates_[g].table, care & ~sel);
            return gate(Op::Xor, g, gate(Op::AndNot, s, h));
        }
        default: {
            const int g = solve(t, care & ~sel);
            if ((gates_[g].table & care & sel & ~t) != 0) {
                const int h = solve(t ^ gates_[g].table, care & sel);
                return gate(Op::Xor, g, gate(Op::And, s, h));
            }
            const int h = solve(t, care & sel & ~gates_[g].table);
            return gate(Op::Or, g, gate(Op::And, s, h));
        }
        }
    }

    std::mt19937 rng_;
    std::vector<Gate> gates_;
};

// The gates that the outputs need, in an order that computes each after
// its operands.
std::vector<int> live(const std::vector<Gate>& gates, const int (&out)[4]) {
    std::vector<bool> used(gates.size(), false);
    std::vector<int> stack(out, out + 4);
    while (!stack.empty()) {
        const int g = stack.back();
        stack.pop_back();
        if (used[g]) continue;
        used[g] = true;
        if (gates[g].op != Op::Zero && gates[g].op != Op::Input) {
            stack.push_back(gates[g].a);
            stack.push_back(gates[g].b);
        }
    }
    std::vector<int> order;
    for (std::size_t i = 0; i < gates.size(); ++i)
        if (used[i] && gates[i].op != Op::Zero && gates[i].op != Op::Input)
            order.push_back(static_cast<int>(i));
    return order;
}

struct Best {
    std::vector<Gate> gates;
    int out[4] = {};
    std::size_t size = ~std::size_t{0};
    long tried = 0;
};

Best search(unsigned box, double seconds, std::uint32_t seed) {
    Table outputs[4] = {};
    for (unsigned bit = 0; bit < 4; ++bit)
        for (unsigned x = 0; x < 64; ++x)
            if (des::tables::sbox_bit(box, x, bit)) outputs[bit] |= Table{1} << x;
    Search s(seed);
    Best best;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        int out[4];
        std::vector<Gate> gates = s.circuit(outputs, out);
        ++best.tried;
        const std::size_t size = live(gates, out).size();
        if (size >= best.size) continue;
        for (int bit = 0; bit < 4; ++bit)
            if (gates[out[bit]].table != outputs[bit]) {
                std::fprintf(stderr, "des_sbox_gen: S%u output %d is wrong\n", box + 1, bit + 1);
                std::exit(1);
            }
        best.gates = std::move(gates);
        std::copy(out, out + 4, best.out);
        best.size = size;
    }
    return best;
}

std::string name(const std::vector<Gate>& gates, int g) {
    if (gates[g].op == Op::Input) return "a" + std::to_string(gates[g].a);
    return "x" + std::to_string(g);
}

void print(unsigned box, const Best& best) {
    const std::vector<int> order = live(best.gates, best.out);
    std::printf("\n// S%u: %zu gates.\ntemplate <class V>\ninline void s%u(V a1, V a2, V a3, V a4, "
                "V a5, V a6, V& o1, V& o2, V& o3, V& o4) {\n",
                box + 1, best.size, box + 1);
    for (int g : order) {
        const Gate& x = best.gates[g];
        const std::string a = name(best.gates, x.a), b = name(best.gates, x.b);
        std::string e;
        switch (x.op) {
        case Op::And:
            e = a + " & " + b;
            break;
        case Op::Or:
            e = a + " | " + b;
            break;
        case Op::Xor:
            e = a + " ^ " + b;
            break;
        case Op::AndNot:
            e = "~" + a + " & " + b;
            break;
        case Op::Not:
            e = "~" + a;
            break;
        default:
            break;
        }
        std::printf("    const V x%d = %s;\n", g, e.c_str());
    }
    for (int bit = 0; bit < 4; ++bit)
        std::printf("    o%d ^= %s;\n", bit + 1, name(best.gates, best.out[bit]).c_str());
    std::printf("}\n");
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    Best best[8];
    std::vector<std::thread> threads;
    for (unsigned box = 0; box < 8; ++box)
        threads.emplace_back([&, box] { best[box] = search(box, seconds, 0x5eed0000u + box); });
    for (std::thread& t : threads)
        t.join();
    std::size_t total = 0;
    for (const Best& b : best)
        total += b.size;
    std::printf("// The DES S-boxes as circuits over bit vectors, made by sbox_gen.cpp (%.0f "
                "seconds of\n// search per S-box; %zu gates in all). Each takes the six input "
                "bits and XORs its\n// four output bits into o1..o4; V is any type with & | ^ "
                "and ~.\n// Generated: edit the generator, not this file.\n#pragma once\n\n"
                "namespace des::circuits {\n",
                seconds, total);
    for (unsigned box = 0; box < 8; ++box) {
        print(box, best[box]);
        std::fprintf(stderr, "S%u: %zu gates (%ld circuits tried)\n", box + 1, best[box].size,
                     best[box].tried);
    }
    std::printf("\n} // namespace des::circuits\n");
    return 0;
}
