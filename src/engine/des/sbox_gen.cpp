// The generator of the S-box circuits: sbox_circuits.h (AND, OR, XOR,
// AND-NOT and NOT gates) and sbox_lut3.h (functions of three inputs, as
// vpternlog computes them), one circuit per S-box with its four outputs
// sharing gates. Run as
//   des_sbox_gen gates TRIES > src/engine/des/sbox_circuits.h
//   des_sbox_gen lut3 TRIES > src/engine/des/sbox_lut3.h
// (then clang-format -i each). TRIES random circuits are built for each
// S-box in each of kStreams streams, stream k of S-box n seeded with
// kSeed + 64 n + k; the smallest circuit wins, the lowest stream on a tie,
// so the output depends on TRIES alone, not on the threads or the machine
// (with GCC's standard library: std::shuffle is the library's own).
//
// Every function of the six inputs is a 64-bit truth table (bit x is its
// value for the inputs x, b1 the most significant bit), so a gate is one
// operation on tables and a circuit is checked on all 64 inputs at once.
// An output is made by solve(): it needs the wanted values only on the
// inputs that matter ("care"), and takes, in this order,
//   - a gate already made that agrees there (for lut3 its complement too:
//     whatever reads it can invert it for nothing);
//   - one new gate over gates already made (two of them for the gate set,
//     three for lut3, any function);
//   - for the gate set, two new gates, (a op b) op c, then three,
//     (a op b) op (c op d), over made ones; for lut3 two new functions,
//     f(a, b, h), h a new function of three made ones wherever the made a
//     and b leave t open (the kPairs pairs that leave it open on the
//     fewest inputs tried);
//   - else a split, each part solved on its own inputs only, so that it
//     reuses any gate that agrees there. The selector s is the first input
//     of the output's order that splits care: b1 and b6 first, either way
//     round, then b2 to b5 in a random order. For the gate set
//       t = g ^ (s & h)      g right where s is 0, h fixes the rest
//       t = g | (s & h)      where g, right where s is 0, is within t
//       t = g & ~(s & ~h)    where g, right where s is 0, holds t
//     (or the other way round, ~s for s, one time in four), the form
//     chosen that lets h be a gate already made or one new gate, else at
//     random. For lut3 the split is a multiplexer: h0 made where s is 0
//     (or 1), then t = f(s, h0, h1), h1 needed only where s and h0 leave t
//     open; or, two times in three, where two gates a and b made already
//     leave t open on fewer inputs than care, t = f(a, b, h) with h needed
//     only there.
// The outputs are made in a random order; then improve() makes each again,
// kAttempts ways, over the gates that the other three need (so that the
// first made may reuse what the last made), then each two at once,
// and keeps the smallest, for kRounds rounds or until a round gains
// nothing. Every circuit is checked against the S-box table before it is
// printed, and the tests check the printed circuits again, on every input
// of every S-box.
//
// Counts: a gate is one operation of the printed function, the XOR of each
// output into o1..o4 not counted for the gate set (four a circuit), as
// always; for lut3 every ternary is counted, the XOR into the output too,
// which costs nothing where the output's last function has an input to
// spare (o then its third input).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/des/tables.h"

namespace {

using Table = std::uint64_t;

constexpr std::uint32_t kSeed = 0x5eed0000u;
constexpr int kStreams = 16;
// Rounds of improve() at most, and the ways each output is made again in
// one.
constexpr int kRounds = 8;
constexpr int kAttempts = 8;
// Whether improve() also makes two outputs again at once, for each set.
constexpr bool kTwoAtOnceGates = true;
constexpr bool kTwoAtOnceLut3 = true;
// The pairs of made gates that two_luts() tries.
constexpr std::size_t kPairs = 16;
constexpr Table kAll = ~Table{0};

enum class Set { Gates, Lut3 };

// The gate set's operations; for lut3 every gate is a Lut.
enum class Op : char { Zero, Input, And, Or, Xor, AndNot, Not, Lut };

struct Gate {
    Table table = 0;
    Op op = Op::Zero;
    int in[3] = {0, 0, 0}; // AndNot: ~in[0] & in[1]; Input: in[0] = k
    unsigned imm = 0;      // Lut: bit (a << 2) | (b << 1) | c is f(a, b, c)
};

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

// The inputs where (a, b, c) take the values of minterm m (bit 2: a).
Table minterm(unsigned m, Table a, Table b, Table c) {
    return ((m & 4) != 0 ? a : ~a) & ((m & 2) != 0 ? b : ~b) & ((m & 1) != 0 ? c : ~c);
}

Table ternary(unsigned imm, Table a, Table b, Table c) {
    Table t = 0;
    for (unsigned m = 0; m < 8; ++m)
        if ((imm >> m) & 1) t |= minterm(m, a, b, c);
    return t;
}

// The function of (a, b, c) that gives t where care says, the minterms
// that care never meets left 0; false if there is none.
bool fit(Table a, Table b, Table c, Table t, Table care, unsigned& imm) {
    imm = 0;
    for (unsigned m = 0; m < 8; ++m) {
        const Table at = minterm(m, a, b, c) & care;
        if ((at & t) != 0) {
            if ((at & ~t) != 0) return false;
            imm |= 1u << m;
        }
    }
    return true;
}

// The inputs of care where a and b together leave t open.
Table open_part(Table a, Table b, Table t, Table care) {
    Table open = 0;
    const Table in[4] = {~a & ~b, ~a & b, a & ~b, a & b};
    for (Table at : in) {
        at &= care;
        if ((at & t) != 0 && (at & ~t) != 0) open |= at;
    }
    return open;
}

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
        if (gates[g].op != Op::Zero && gates[g].op != Op::Input)
            for (int i : gates[g].in)
                stack.push_back(i);
    }
    std::vector<int> order;
    for (std::size_t i = 0; i < gates.size(); ++i)
        if (used[i] && gates[i].op != Op::Zero && gates[i].op != Op::Input)
            order.push_back(static_cast<int>(i));
    return order;
}

// The distinct inputs of a lut3 gate.
std::vector<int> distinct_inputs(const Gate& g) {
    std::vector<int> in;
    for (int i : g.in)
        if (std::find(in.begin(), in.end(), i) == in.end()) in.push_back(i);
    return in;
}

// Whether output gate g (of out) is read by no other live gate.
bool read_by_none(const std::vector<Gate>& gates, const std::vector<int>& order, int g) {
    for (int x : order)
        for (int i : gates[x].in)
            if (i == g && x != g) return false;
    return true;
}

// For lut3, whether output `bit`'s last function takes the XOR into o: it
// has at most two inputs and no other gate reads it.
bool folds(const std::vector<Gate>& gates, const std::vector<int>& order, const int (&out)[4],
           int bit) {
    const Gate& g = gates[out[bit]];
    return g.op == Op::Lut && distinct_inputs(g).size() <= 2 &&
           read_by_none(gates, order, out[bit]);
}

// The printed size: for the gate set the gates (the XORs into o1..o4 not
// counted), for lut3 every ternary, the unfolded XORs into o too.
std::size_t size_of(Set set, const std::vector<Gate>& gates, const int (&out)[4]) {
    const std::vector<int> order = live(gates, out);
    std::size_t n = order.size();
    if (set == Set::Lut3)
        for (int bit = 0; bit < 4; ++bit)
            if (!folds(gates, order, out, bit)) ++n;
    return n;
}

class Search {
  public:
    Search(Set set, std::uint32_t seed)
        : set_(set), rng_(seed), two_at_once_(set == Set::Lut3 ? kTwoAtOnceLut3 : kTwoAtOnceGates) {
    }

    // One random circuit for the four outputs: its gates, and in out the
    // gate of each output (b1..b4), which for lut3 may be its complement.
    std::vector<Gate> circuit(const Table (&outputs)[4], int (&out)[4]) {
        gates_.assign(1, Gate{});
        tables_.assign(1, 0);
        for (int k = 1; k <= 6; ++k)
            add({input_table(k), Op::Input, {k, 0, 0}, 0});
        int order[4] = {0, 1, 2, 3};
        std::shuffle(order, order + 4, rng_);
        for (int i : order) {
            shuffle_order();
            out[i] = solve(outputs[i], kAll);
        }
        improve(outputs, out);
        return gates_;
    }

  private:
    // Each output made again, kAttempts ways, over the gates that the
    // other three need (which it may now reuse, whichever was made first),
    // the smallest kept (the one it had among them); round after round
    // while the circuit shrinks.
    void improve(const Table (&outputs)[4], int (&out)[4]) {
        // One output at a time, then two.
        static constexpr int kSubsets[] = {1, 2, 4, 8, 3, 5, 6, 9, 10, 12};
        const int subsets = two_at_once_ ? 10 : 4;
        std::size_t size = size_of(set_, gates_, out);
        for (int round = 0; round < kRounds; ++round) {
            const std::size_t before = size;
            for (int u = 0; u < subsets; ++u) {
                const int mask = kSubsets[u];
                int others[4], again[4], n_again = 0;
                int first_other = 0;
                while ((mask >> first_other) & 1)
                    ++first_other;
                for (int j = 0; j < 4; ++j) {
                    others[j] = (mask >> j) & 1 ? out[first_other] : out[j];
                    if ((mask >> j) & 1) again[n_again++] = j;
                }
                std::vector<int> map(gates_.size(), -1);
                std::vector<Gate> base(gates_.begin(), gates_.begin() + 7);
                for (int g = 0; g < 7; ++g)
                    map[g] = g;
                for (int g : live(gates_, others)) {
                    Gate x = gates_[g];
                    for (int& k : x.in)
                        k = map[k];
                    map[g] = static_cast<int>(base.size());
                    base.push_back(x);
                }
                std::vector<Gate> best = gates_;
                int best_out[4];
                std::copy(out, out + 4, best_out);
                for (int attempt = 0; attempt < kAttempts; ++attempt) {
                    gates_ = base;
                    tables_.clear();
                    for (const Gate& g : gates_)
                        tables_.push_back(g.table);
                    int o[4];
                    for (int j = 0; j < 4; ++j)
                        o[j] = map[out[j]];
                    if (n_again == 2 && rng_() % 2 != 0) std::swap(again[0], again[1]);
                    for (int k = 0; k < n_again; ++k) {
                        shuffle_order();
                        o[again[k]] = solve(outputs[again[k]], kAll);
                    }
                    if (const std::size_t s = size_of(set_, gates_, o); s <= size) {
                        size = s;
                        best = gates_;
                        std::copy(o, o + 4, best_out);
                    }
                }
                gates_ = std::move(best);
                tables_.clear();
                for (const Gate& g : gates_)
                    tables_.push_back(g.table);
                std::copy(best_out, best_out + 4, out);
            }
            if (size >= before) break;
        }
    }

    // A new order of selectors for the next output: the outer bits b1 and
    // b6 (which pick the S-box's row) first, either way round, then the
    // inner ones in any order. (Other leanings, any order of the six, or
    // gates already made as selectors gave larger circuits.)
    void shuffle_order() {
        std::shuffle(order_, order_ + 2, rng_);
        std::shuffle(order_ + 2, order_ + 6, rng_);
    }

    int add(const Gate& g) {
        gates_.push_back(g);
        tables_.push_back(g.table);
        return static_cast<int>(gates_.size() - 1);
    }

    bool agrees(Table g, Table t, Table care) const {
        return ((g ^ t) & care) == 0 || (set_ == Set::Lut3 && ((~g ^ t) & care) == 0);
    }

    int find(Table t, Table care) const {
        for (std::size_t i = 0; i < tables_.size(); ++i)
            if (agrees(tables_[i], t, care)) return static_cast<int>(i);
        return -1;
    }

    int find_exact(Table t) const {
        for (std::size_t i = 0; i < tables_.size(); ++i)
            if (tables_[i] == t) return static_cast<int>(i);
        return -1;
    }

    // A gate of the gate set, simplified where an operand is zero, shared
    // where one with the same table exists.
    int gate(Op op, int a, int b) {
        const bool za = a == 0, zb = b == 0;
        if (op == Op::And && (za || zb)) return 0;
        if ((op == Op::Or || op == Op::Xor) && za) return b;
        if ((op == Op::Or || op == Op::Xor) && zb) return a;
        if (op == Op::AndNot && za) return b;
        if (op == Op::AndNot && zb) return 0;
        const Table t = apply(op, tables_[a], tables_[b]);
        if (const int same = find_exact(t); same >= 0) return same;
        return add({t, op, {a, b, 0}, 0});
    }

    // A function of three gates that gives t where care says; shared where
    // one with the same table exists.
    int lut(int a, int b, int c, Table t, Table care) {
        unsigned imm = 0;
        if (!fit(tables_[a], tables_[b], tables_[c], t, care, imm)) return -1;
        const Table table = ternary(imm, tables_[a], tables_[b], tables_[c]);
        if (const int same = find_exact(table); same >= 0) return same;
        return add({table, Op::Lut, {a, b, c}, imm});
    }

    // One new gate over made ones that gives t where care says; with
    // build false, only whether there is one.
    int one_gate(Table t, Table care, bool build = true) {
        const int n = static_cast<int>(tables_.size());
        if (set_ == Set::Lut3) {
            for (int i = 1; i < n; ++i)
                for (int j = i + 1; j < n; ++j) {
                    const Table a = tables_[i], b = tables_[j];
                    const Table in[4] = {~a & ~b & care, ~a & b & care, a & ~b & care,
                                         a & b & care};
                    // The third input must split each part of (a, b) that
                    // t leaves open; where (a, b) alone decide, none.
                    bool any_open = false;
                    for (const Table at : in)
                        any_open = any_open || ((at & t) != 0 && (at & ~t) != 0);
                    if (!any_open) return build ? lut(i, j, j, t, care) : 1;
                    for (int k = j + 1; k < n; ++k) {
                        const Table c = tables_[k];
                        bool ok = true;
                        for (int q = 0; q < 4 && ok; ++q) {
                            const Table x1 = in[q] & c & t, x0 = in[q] & ~c & t;
                            const Table y1 = in[q] & c & ~t, y0 = in[q] & ~c & ~t;
                            ok = !((x1 != 0 && y1 != 0) || (x0 != 0 && y0 != 0));
                        }
                        if (ok) return build ? lut(i, j, k, t, care) : 1;
                    }
                }
            return -1;
        }
        for (int i = 1; i < n; ++i) {
            const Table a = tables_[i];
            if (((~a ^ t) & care) == 0) return build ? gate(Op::Not, i, i) : 1;
            for (int j = 1; j < n; ++j) {
                if (i == j) continue;
                const Table b = tables_[j];
                if (j > i) {
                    if ((((a & b) ^ t) & care) == 0) return build ? gate(Op::And, i, j) : 1;
                    if ((((a | b) ^ t) & care) == 0) return build ? gate(Op::Or, i, j) : 1;
                    if ((((a ^ b) ^ t) & care) == 0) return build ? gate(Op::Xor, i, j) : 1;
                }
                if ((((~a & b) ^ t) & care) == 0) return build ? gate(Op::AndNot, i, j) : 1;
            }
        }
        return -1;
    }

    // Three new gates of the gate set, x op y, each of x and y one new
    // gate over made ones (a op b, or ~a).
    int three_gates(Table t, Table care) {
        struct One {
            Table table;
            Op op;
            int a, b;
        };
        const int n = static_cast<int>(tables_.size());
        std::vector<One> xs;
        for (int i = 1; i < n; ++i) {
            const Table a = tables_[i];
            xs.push_back({~a, Op::Not, i, i});
            for (int j = i + 1; j < n; ++j) {
                const Table b = tables_[j];
                xs.push_back({a & b, Op::And, i, j});
                xs.push_back({a | b, Op::Or, i, j});
                xs.push_back({a ^ b, Op::Xor, i, j});
                xs.push_back({~a & b, Op::AndNot, i, j});
                xs.push_back({~b & a, Op::AndNot, j, i});
            }
        }
        auto build = [&](Op op, const One& x, const One& y) {
            const int gx = gate(x.op, x.a, x.b);
            const int gy = gate(y.op, y.a, y.b);
            return gate(op, gx, gy);
        };
        std::vector<std::pair<Table, int>> masked(xs.size());
        for (std::size_t p = 0; p < xs.size(); ++p)
            masked[p] = {xs[p].table & care, static_cast<int>(p)};
        std::sort(masked.begin(), masked.end());
        for (const One& x : xs) {
            const Table want = (t ^ x.table) & care;
            const auto it =
                std::lower_bound(masked.begin(), masked.end(), std::pair<Table, int>{want, -1});
            if (it != masked.end() && it->first == want) return build(Op::Xor, x, xs[it->second]);
        }
        // x & y and ~x & y need y over t, x over t or apart from it; x | y
        // needs both within t.
        std::vector<const One*> over, apart, within;
        for (const One& x : xs) {
            if ((t & ~x.table & care) == 0) over.push_back(&x);
            if ((t & x.table & care) == 0) apart.push_back(&x);
            if ((x.table & ~t & care) == 0) within.push_back(&x);
        }
        for (std::size_t p = 0; p < over.size(); ++p) {
            for (std::size_t q = p + 1; q < over.size(); ++q)
                if ((((over[p]->table & over[q]->table) ^ t) & care) == 0)
                    return build(Op::And, *over[p], *over[q]);
            for (const One* x : apart)
                if ((((~x->table & over[p]->table) ^ t) & care) == 0)
                    return build(Op::AndNot, *x, *over[p]);
        }
        for (std::size_t p = 0; p < within.size(); ++p)
            for (std::size_t q = p + 1; q < within.size(); ++q)
                if ((((within[p]->table | within[q]->table) ^ t) & care) == 0)
                    return build(Op::Or, *within[p], *within[q]);
        return -1;
    }

    // Two new gates of the gate set, x = a op b (or ~a), then x op c.
    int two_gates(Table t, Table care) {
        const int n = static_cast<int>(tables_.size());
        std::vector<std::pair<Table, int>> masked(n);
        for (int i = 0; i < n; ++i)
            masked[i] = {tables_[i] & care, i};
        std::sort(masked.begin(), masked.end());
        auto exact = [&](Table want) { // a gate c with c = want on care
            const auto it = std::lower_bound(masked.begin(), masked.end(),
                                             std::pair<Table, int>{want & care, -1});
            return it != masked.end() && it->first == (want & care) ? it->second : -1;
        };
        auto within = [&](Table want, Table where) { // c = want on where
            for (int c = 1; c < n; ++c)
                if (((tables_[c] ^ want) & where) == 0) return c;
            return -1;
        };
        static constexpr Op kOps[] = {Op::And, Op::Or, Op::Xor, Op::AndNot, Op::AndNot, Op::Not};
        for (int i = 1; i < n; ++i)
            for (int j = i; j < n; ++j)
                for (int o = 0; o < 6; ++o) {
                    const Op op = kOps[o];
                    if ((op == Op::Not) != (i == j)) continue;
                    const int a = o == 4 ? j : i, b = o == 4 ? i : j;
                    const Table x = apply(op, tables_[a], tables_[b]);
                    auto build = [&](Op second, int first, int other) {
                        const int g = gate(op, a, b);
                        return first ? gate(second, g, other) : gate(second, other, g);
                    };
                    if (const int c = exact(t ^ x); c > 0) return build(Op::Xor, 1, c);
                    if (((t & ~x) & care) == 0)
                        if (const int c = within(t, care & x); c > 0) return build(Op::And, 1, c);
                    if (((x & ~t) & care) == 0)
                        if (const int c = within(t, care & ~x); c > 0) return build(Op::Or, 1, c);
                    if (((x & t) & care) == 0)
                        if (const int c = within(t, care & ~x); c > 0)
                            return build(Op::AndNot, 1, c);
                    if (((t & ~x) & care) == 0)
                        if (const int c = within(~t, care & x); c > 0)
                            return build(Op::AndNot, 0, c);
                }
        return -1;
    }

    // A selector that splits care: mostly an input, leaning as this
    // circuit leans, now and then a gate already made.
    // The first selector of this output's order that splits care.
    int selector(Table care) const {
        for (int s : order_)
            if ((care & tables_[s]) != 0 && (care & ~tables_[s]) != 0) return s;
        return -1; // unreached: two inputs that care holds differ in some bit
    }

    int solve(Table t, Table care) {
        if (care == 0) return 0;
        if (const int g = find(t, care); g >= 0) return g;
        if (const int g = one_gate(t, care); g >= 0) return g;
        if (set_ == Set::Lut3) {
            if (const int g = two_luts(t, care); g >= 0) return g;
            return split_lut(t, care);
        }
        if (const int g = two_gates(t, care); g >= 0) return g;
        if (const int g = three_gates(t, care); g >= 0) return g;
        return split_gates(t, care);
    }

    // Two new functions for lut3: f(a, b, h), a and b made already, h one
    // new function of three made ones where a and b leave t open; the
    // kPairs pairs that leave it open on the fewest inputs are tried.
    int two_luts(Table t, Table care) {
        const int n = static_cast<int>(tables_.size());
        const int all = __builtin_popcountll(care);
        std::vector<std::pair<int, std::pair<int, int>>> pairs;
        for (int i = 1; i < n; ++i)
            for (int j = i + 1; j < n; ++j) {
                const int open = __builtin_popcountll(open_part(tables_[i], tables_[j], t, care));
                if (open < all) pairs.push_back({open, {i, j}});
            }
        const std::size_t k = std::min<std::size_t>(pairs.size(), kPairs);
        std::partial_sort(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(k),
                          pairs.end());
        for (std::size_t p = 0; p < k; ++p) {
            const auto [a, b] = pairs[p].second;
            const Table open = open_part(tables_[a], tables_[b], t, care);
            if (one_gate(t, open, false) < 0) continue;
            return lut(a, b, one_gate(t, open), t, care);
        }
        return -1;
    }

    int split_lut(Table t, Table care) {
        // Two gates already made that leave t open on the fewest inputs,
        // if fewer than care.
        if (rng_() % 3 != 0) {
            const int n = static_cast<int>(tables_.size());
            int best = __builtin_popcountll(care);
            std::vector<std::pair<int, int>> pairs;
            for (int i = 1; i < n; ++i)
                for (int j = i + 1; j < n; ++j) {
                    const int open =
                        __builtin_popcountll(open_part(tables_[i], tables_[j], t, care));
                    if (open < best) {
                        best = open;
                        pairs.clear();
                    }
                    if (open == best && open < __builtin_popcountll(care)) pairs.push_back({i, j});
                }
            if (!pairs.empty()) {
                const auto [a, b] = pairs[rng_() % pairs.size()];
                const int h = solve(t, open_part(tables_[a], tables_[b], t, care));
                return lut(a, b, h, t, care);
            }
        }
        const int s = selector(care);
        const Table sel = rng_() % 2 != 0 ? tables_[s] : ~tables_[s];
        const int h0 = solve(t, care & ~sel);
        const int h1 = solve(t, open_part(tables_[s], tables_[h0], t, care));
        return lut(s, h0, h1, t, care);
    }

    int split_gates(Table t, Table care) {
        const int s = selector(care);
        const Table sel = tables_[s];
        // The part solved first: where s is 0 (the forms with s & h) or 1
        // (those with ~s & h).
        const bool low = rng_() % 4 != 0;
        const Table first = low ? care & ~sel : care & sel, rest = low ? care & sel : care & ~sel;
        const int g = solve(t, first);
        const Table gt = tables_[g];
        // The forms that fit g, each with what h must be, and where.
        struct Form {
            int kind; // 0: g ^ (s & h), 1: g | (s & h), 2: g & ~(s & ~h)
            Table want, where;
        };
        Form forms[3];
        int n = 0;
        forms[n++] = {0, t ^ gt, rest};
        if ((gt & ~t & rest) == 0) forms[n++] = {1, t, rest & ~gt};
        if ((t & ~gt & rest) == 0) forms[n++] = {2, t, rest & gt};
        int pick = -1;
        for (int i = 0; i < n && pick < 0; ++i)
            if (find(forms[i].want, forms[i].where) >= 0) pick = i;
        for (int i = 0; i < n && pick < 0; ++i)
            if (one_gate(forms[i].want, forms[i].where, false) >= 0) pick = i;
        if (pick < 0) pick = static_cast<int>(rng_() % n);
        const Form& f = forms[pick];
        const int h = solve(f.want, f.where);
        // s & h where s is 1 on rest, else ~s & h.
        auto masked = [&](int x) { return low ? gate(Op::And, s, x) : gate(Op::AndNot, s, x); };
        switch (f.kind) {
        case 0:
            return gate(Op::Xor, g, masked(h));
        case 1:
            return gate(Op::Or, g, masked(h));
        default:
            // g & ~(s & ~h): s & ~h is ~h & s, its complement taken by AND-NOT.
            if (low) return gate(Op::AndNot, gate(Op::AndNot, h, s), g);
            return gate(Op::And, g, gate(Op::Or, s, h));
        }
    }

    Set set_;
    std::mt19937 rng_;
    std::vector<Gate> gates_;
    std::vector<Table> tables_; // gates_'s tables, side by side for the searches

    int order_[6] = {1, 6, 2, 3, 4, 5}; // this output's selectors, first first
    bool two_at_once_;                  // improve() also makes two outputs again
};

struct Best {
    std::vector<Gate> gates;
    int out[4] = {};
    std::size_t size = ~std::size_t{0};
    int stream = -1;
};

void sbox_outputs(unsigned box, Table (&outputs)[4]) {
    for (unsigned bit = 0; bit < 4; ++bit) {
        outputs[bit] = 0;
        for (unsigned x = 0; x < 64; ++x)
            if (des::tables::sbox_bit(box, x, bit)) outputs[bit] |= Table{1} << x;
    }
}

Best search(Set set, unsigned box, int stream, long tries) {
    Table outputs[4];
    sbox_outputs(box, outputs);
    Search s(set, kSeed + 64 * box + static_cast<std::uint32_t>(stream));
    Best best;
    best.stream = stream;
    for (long i = 0; i < tries; ++i) {
        int out[4];
        std::vector<Gate> gates = s.circuit(outputs, out);
        const std::size_t size = size_of(set, gates, out);
        if (size >= best.size) continue;
        for (int bit = 0; bit < 4; ++bit)
            if (gates[out[bit]].table != outputs[bit] &&
                (set == Set::Gates || gates[out[bit]].table != ~outputs[bit])) {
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
    if (gates[g].op == Op::Input) return "a" + std::to_string(gates[g].in[0]);
    if (gates[g].op == Op::Zero) return "V{}";
    return "x" + std::to_string(g);
}

std::string hex(unsigned imm) {
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", imm);
    return s;
}

void print_gates(unsigned box, const Best& best) {
    const std::vector<int> order = live(best.gates, best.out);
    std::printf("\n// S%u: %zu gates.\ntemplate <class V>\ninline void s%u(V a1, V a2, V a3, V a4, "
                "V a5, V a6, V& o1, V& o2, V& o3, V& o4) {\n",
                box + 1, best.size, box + 1);
    for (int g : order) {
        const Gate& x = best.gates[g];
        const std::string a = name(best.gates, x.in[0]), b = name(best.gates, x.in[1]);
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

void print_lut3(unsigned box, const Best& best, const Table (&outputs)[4]) {
    const std::vector<Gate>& gates = best.gates;
    const std::vector<int> order = live(gates, best.out);
    std::printf(
        "\n// S%u: %zu functions.\ntemplate <class V, class T>\ninline void s%u(V a1, V a2, "
        "V a3, V a4, V a5, V a6, V& o1, V& o2, V& o3, V& o4) {\n",
        box + 1, best.size, box + 1);
    auto call = [&](unsigned imm, const std::string& a, const std::string& b,
                    const std::string& c) {
        return "T::template ternary<" + hex(imm) + ">(" + a + ", " + b + ", " + c + ")";
    };
    bool folded[4] = {};
    for (int bit = 0; bit < 4; ++bit)
        folded[bit] = folds(gates, order, best.out, bit);
    for (int g : order) {
        const int bit = static_cast<int>(std::find(best.out, best.out + 4, g) - best.out);
        const Gate& x = gates[g];
        if (bit < 4 && folded[bit]) continue;
        std::printf(
            "    const V x%d = %s;\n", g,
            call(x.imm, name(gates, x.in[0]), name(gates, x.in[1]), name(gates, x.in[2])).c_str());
    }
    for (int bit = 0; bit < 4; ++bit) {
        const int g = best.out[bit];
        const unsigned invert = gates[g].table == outputs[bit] ? 0 : 1;
        const std::string o = "o" + std::to_string(bit + 1);
        if (folded[bit]) {
            // f(u, v) ^ o, u and v the gate's distinct inputs.
            const std::vector<int> in = distinct_inputs(gates[g]);
            const int u = in[0], v = in.size() > 1 ? in[1] : in[0];
            unsigned imm = 0;
            for (unsigned m = 0; m < 8; ++m) {
                const unsigned uv[2] = {(m >> 2) & 1, (m >> 1) & 1};
                unsigned at = 0;
                for (int k = 0; k < 3; ++k)
                    at |= uv[gates[g].in[k] == u ? 0 : 1] << (2 - k);
                imm |= (((gates[g].imm >> at) & 1) ^ (m & 1) ^ invert) << m;
            }
            std::printf("    %s = %s;\n", o.c_str(),
                        call(imm, name(gates, u), name(gates, v), o).c_str());
        } else {
            std::printf("    %s = %s;\n", o.c_str(),
                        call(invert != 0 ? 0xC3 : 0x3C, name(gates, g), o, o).c_str());
        }
    }
    std::printf("}\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "gates") != 0 && std::strcmp(argv[1], "lut3") != 0)) {
        std::fprintf(stderr, "usage: des_sbox_gen gates|lut3 TRIES [THREADS]\n");
        return 2;
    }
    const Set set = std::strcmp(argv[1], "gates") == 0 ? Set::Gates : Set::Lut3;
    const long tries = std::atol(argv[2]);
    const unsigned threads =
        argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : std::thread::hardware_concurrency();
    const auto start = std::chrono::steady_clock::now();
    // Every (S-box, stream) is one job; the threads take them in turn.
    static Best results[8][kStreams];
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < std::max(threads, 1u); ++i)
        pool.emplace_back([&] {
            for (int job; (job = next++) < 8 * kStreams;)
                results[job / kStreams][job % kStreams] =
                    search(set, static_cast<unsigned>(job / kStreams), job % kStreams, tries);
        });
    for (std::thread& t : pool)
        t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Best best[8];
    std::size_t total = 0;
    for (unsigned box = 0; box < 8; ++box) {
        for (const Best& b : results[box])
            if (b.size < best[box].size) best[box] = b;
        total += best[box].size;
    }
    std::string counts;
    for (unsigned box = 0; box < 8; ++box)
        counts += (box == 0 ? "" : ", ") + std::to_string(best[box].size);
    const bool gates = set == Set::Gates;
    std::printf(
        "// The DES S-boxes as circuits over bit vectors, made by sbox_gen.cpp:\n"
        "//   des_sbox_gen %s %ld\n"
        "// %ld random circuits for each S-box in each of %d streams, stream k of S-box n\n"
        "// seeded with 0x%08X + 64 n + k, the smallest kept (%.0f seconds on %u threads).\n"
        "// %zu %s in all (S1 to S8: %s)%s.\n",
        argv[1], tries, tries, kStreams, kSeed, seconds, threads, total,
        gates ? "gates" : "functions", counts.c_str(),
        gates ? ", the XORs into o1..o4 not counted" : ", the XORs into o1..o4 counted");
    if (!gates) {
        // The same count as the gate set's: without the XORs into o1..o4
        // that no output's last function takes.
        std::size_t unfolded = 0;
        for (const Best& b : best)
            for (int bit = 0; bit < 4; ++bit)
                if (!folds(b.gates, live(b.gates, b.out), b.out, bit)) ++unfolded;
        std::printf("// Without those XORs, as the gate set is counted: %zu.\n", total - unfolded);
    }
    if (gates)
        std::printf("// Each takes the six input bits and XORs its four output bits into o1..o4;\n"
                    "// V is any type with & | ^ and ~.\n"
                    "// Generated: edit the generator, not this file.\n#pragma once\n\n"
                    "namespace des::circuits {\n");
    else
        std::printf(
            "// Each takes the six input bits and XORs its four output bits into o1..o4;\n"
            "// every gate is a function of three inputs, T::template ternary<Imm>(a, b, c),\n"
            "// bit (a << 2) | (b << 1) | c of Imm its value (vpternlog's order).\n"
            "// Generated: edit the generator, not this file.\n#pragma once\n\n"
            "namespace des::lut3 {\n");
    for (unsigned box = 0; box < 8; ++box) {
        Table outputs[4];
        sbox_outputs(box, outputs);
        if (gates)
            print_gates(box, best[box]);
        else
            print_lut3(box, best[box], outputs);
        std::fprintf(stderr, "S%u: %zu (stream %d)\n", box + 1, best[box].size, best[box].stream);
    }
    std::printf("\n} // namespace des::%s\n", gates ? "circuits" : "lut3");
    std::fprintf(stderr, "%zu in all, %.1f s\n", total, seconds);
    return 0;
}
