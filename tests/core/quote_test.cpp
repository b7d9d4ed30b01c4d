// core::quoted: what an outside name looks like on standard error. Text
// that the locale can print stays as it is; anything else is in a shell's
// quoted form, with no byte below 0x20 and no byte that forms no character.
#include "core/quote.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <string>

namespace {

// The locale for one case, and the one before it again afterwards.
class Locale {
  public:
    explicit Locale(const char* name) : before_(std::setlocale(LC_CTYPE, nullptr)) {
        ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~Locale() { std::setlocale(LC_CTYPE, before_.c_str()); }
    bool ok() const { return ok_; }

  private:
    std::string before_;
    bool ok_ = false;
};

struct QuoteCase {
    const char* in;
    const char* out;
};

void expect_table(const QuoteCase* begin, const QuoteCase* end) {
    for (const QuoteCase* c = begin; c != end; ++c)
        EXPECT_EQ(core::quoted(c->in), c->out) << "in: " << ::testing::PrintToString(c->in);
}

TEST(Quoted, InTheCLocaleOnlyPrintableAsciiStandsAsItIs) {
    const Locale c("C");
    ASSERT_TRUE(c.ok());
    static const QuoteCase kCases[] = {
        {"plain.txt", "plain.txt"},
        {"with space and 'quote'", "with space and 'quote'"},
        {"", ""},
        {"a\x1b"
         "b",
         "'a'$'\\e''b'"},
        // The title, clear and clipboard sequences of a hostile name.
        {"evil\x1b]0;pwned\a\x1b[2J\rX", "'evil'$'\\e'']0;pwned'$'\\a\\e''[2J'$'\\r''X'"},
        {"tab\tnl\nend", "'tab'$'\\t''nl'$'\\n''end'"},
        {"\x7f\x01", "$'\\x7f\\x01'"},
        // Outside ASCII the C locale has no character: every byte escaped.
        {"caf\xc3\xa9", "'caf'$'\\xc3\\xa9'"},
        // A quote among escapes is escaped too, so that a shell reads it back.
        {"it's\x1b", "'it'$'\\'''s'$'\\e'"},
    };
    expect_table(std::begin(kCases), std::end(kCases));
}

TEST(Quoted, InUtf8TextStaysReadableButC1AndBrokenBytesDoNot) {
    const Locale utf8("C.UTF-8");
    if (!utf8.ok()) GTEST_SKIP() << "no C.UTF-8 locale on this system";
    static const QuoteCase kCases[] = {
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
        // U+009B, the eight-bit CSI, and a lone continuation byte.
        {"x\xc2\x9b"
         "2J",
         "'x'$'\\xc2\\x9b''2J'"},
        {"bad\x80", "'bad'$'\\x80'"},
        // A sequence cut short at the end of the name.
        {"cut\xe2\x82", "'cut'$'\\xe2\\x82'"},
        // The bidirectional controls that turn what follows around: the
        // first and last of each range (U+202A, U+202E, U+2066, U+2069),
        // and beside them U+2030 and U+2070, which stay as they are.
        {"a\xe2\x80\xaa"
         "b",
         "'a'$'\\xe2\\x80\\xaa''b'"},
        {"invoice\xe2\x80\xae"
         "fdp.exe",
         "'invoice'$'\\xe2\\x80\\xae''fdp.exe'"},
        {"x\xe2\x81\xa6y", "'x'$'\\xe2\\x81\\xa6''y'"},
        {"x\xe2\x81\xa9y", "'x'$'\\xe2\\x81\\xa9''y'"},
        {"x\xe2\x80\xb0y", "x\xe2\x80\xb0y"},
        {"x\xe2\x81\xb0y", "x\xe2\x81\xb0y"},
    };
    expect_table(std::begin(kCases), std::end(kCases));
}

TEST(Quoted, NoByteBelowSpaceEverComesOut) {
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    const Locale c("C");
    for (const char ch : core::quoted(all))
        EXPECT_GE(static_cast<unsigned char>(ch), 0x20u);
    EXPECT_EQ(core::quoted(static_cast<const char*>(nullptr)), "");
}

} // namespace

namespace {

// What a shell makes of `word`: the bytes of `printf %s word` run by it.
std::string as_read_by(const char* shell, const std::string& word) {
    const std::string script = "printf %s " + word;
    int fds[2];
    if (pipe(fds) != 0) return "(no pipe)";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl(shell, shell, "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "(the shell failed)";
    return got;
}

struct WordCase {
    const char* in;
    const char* out; // nullptr: no word can carry it
};

// clang-format off
const WordCase kWords[] = {
    {"plain-name_1.txt",         "plain-name_1.txt"},
    {"-x",                       "-x"},
    {"a=b,c@d:e%f+g",            "a=b,c@d:e%f+g"},
    // What a shell would expand or split, quoted whole.
    {"x y;$(id)",                "'x y;$(id)'"},
    {"`id`&|<>*?[]{}~#!\"\\",    "'`id`&|<>*?[]{}~#!\"\\'"},
    {"it's",                     "'it'\\''s'"},
    // Control bytes, never in $'...' (dash reads that as other bytes) and
    // never as they are: octal escapes of printf, the rest as it stands.
    {"a\x1b" "b",                "\"$(printf 'a\\033b')\""},
    {"tab\tnl\nend",             "\"$(printf 'tab\\011nl\\012end')\""},
    {"50%\\it's\x01",            "\"$(printf '50\\045\\134it'\\''s\\001')\""},
    {"caf\xc3\xa9\x7f",          "\"$(printf 'caf\\303\\251\\177')\""},
    {"",                         nullptr},
    {"ends in a line feed\n",    nullptr},
};
// clang-format on

TEST(ShellWord, EveryPasteableNameIsOneWordThatDashAndBashReadBack) {
    const Locale c("C");
    ASSERT_TRUE(c.ok());
    for (const WordCase& w : kWords) {
        std::string word;
        const bool made = core::shell_word(w.in, word);
        SCOPED_TRACE(::testing::PrintToString(w.in));
        if (w.out == nullptr) {
            EXPECT_FALSE(made);
            continue;
        }
        ASSERT_TRUE(made);
        EXPECT_EQ(word, w.out);
        for (const char ch : word)
            EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << "prints as it stands";
        for (const char* shell : {"/bin/dash", "/bin/bash"}) {
            if (access(shell, X_OK) != 0) continue;
            EXPECT_EQ(as_read_by(shell, word), w.in) << shell;
        }
    }
}

TEST(ShellWord, EveryByteButATrailingLineFeedComesBackInTheLocaleOfUtf8Too) {
    const Locale utf8("C.UTF-8");
    if (!utf8.ok()) GTEST_SKIP() << "no C.UTF-8 locale on this system";
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    all += "caf\xc3\xa9";
    std::string word;
    ASSERT_TRUE(core::shell_word(all, word));
    EXPECT_EQ(word.find('\x1b'), std::string::npos);
    EXPECT_EQ(as_read_by("/bin/sh", word), all);
    // Printable UTF-8 stays readable.
    ASSERT_TRUE(core::shell_word("caf\xc3\xa9 x", word));
    EXPECT_EQ(word, "'caf\xc3\xa9 x'");
}

} // namespace
