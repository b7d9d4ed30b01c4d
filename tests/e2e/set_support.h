// What the end-to-end tests of marked sets share: files of known content,
// the check of what the default settings make of them, the run's options,
// and the steps from the bar to a running set.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "e2e/harness.h"
#include "e2e/program.h"

namespace settest {

inline constexpr int kRunMs = 120000; // a set on a loaded machine

// `size` bytes that differ with `seed`.
inline std::string content(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    unsigned x = seed * 2654435761u + 7;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// What the default settings make of `plain` under kPhrase, as OpenSSL's
// own DES calls read it back: the plain bytes, then the final block's
// filler and its count.
inline ::testing::AssertionResult encrypted_from(const std::string& cipher,
                                                 const std::string& plain) {
    if (cipher.size() != plain.size() / 8 * 8 + 8)
        return ::testing::AssertionFailure() << cipher.size() << " bytes for " << plain.size();
    const std::string out = qtest::des_cbc_decrypt(cipher, qtest::kPhraseKey);
    if (out.substr(0, plain.size()) != plain) return ::testing::AssertionFailure() << "other bytes";
    if (out.back() != static_cast<char>(plain.size() % 8))
        return ::testing::AssertionFailure() << "final count " << int(out.back());
    return ::testing::AssertionSuccess();
}

// The options of a run in the working directory `w`, its temporary files
// there too, standard error into the file `errors` (outside w).
inline e2e::PtyOptions in_work(const qtest::ScratchDir& w, const std::string& errors) {
    e2e::PtyOptions o;
    o.cwd = w.dir();
    o.set_env("TMP", w.dir()).unset_env("TMPDIR");
    o.stderr_path = errors;
    return o;
}

// From the bar: the selector of Encrypt ("e") or Decrypt ("d"), its list.
inline void open_list(e2e::PtyTerm& t, const char* item) {
    t.send(item);
    t.key(e2e::Key::Enter);
    ASSERT_TRUE(e2e::settles_at(t, 4, 33, " Select file "));
    t.key(e2e::Key::Tab);
}

// The pass phrase twice and Yes, after Enter on a marked set.
inline void phrase_and_yes(e2e::PtyTerm& t) {
    for (const char* title : {"Enter Password", "Verify Password"}) {
        ASSERT_TRUE(e2e::shows(t, title));
        t.send(qtest::kPhrase);
        t.key(e2e::Key::Enter);
        t.key(e2e::Key::Enter);
        ASSERT_TRUE(e2e::gone(t, title));
    }
    ASSERT_TRUE(e2e::shows(t, "Are you sure?"));
    t.send("y");
    t.key(e2e::Key::Enter);
}

// What standard error says of `path`: the rest of its line after
// "quillok: <path>: ", or "(none)"; "(twice)" when two lines name it.
inline std::string said_of(const std::string& errors, const std::string& path) {
    const std::string head = "quillok: " + path + ": ";
    std::string found = "(none)";
    int lines = 0;
    for (std::size_t at = 0; at < errors.size();) {
        std::size_t end = errors.find('\n', at);
        if (end == std::string::npos) end = errors.size();
        if (errors.compare(at, head.size(), head) == 0) {
            found = errors.substr(at + head.size(), end - at - head.size());
            ++lines;
        }
        at = end + 1;
    }
    return lines > 1 ? "(twice)" : found;
}

// The last line of a text, without its newline.
inline std::string last_line(const std::string& text) {
    std::string t = text;
    if (!t.empty() && t.back() == '\n') t.pop_back();
    const std::size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

} // namespace settest
