// The bash completion of the command line, sourced in bash and its function
// called as bash's completion calls it (COMP_WORDS, COMP_CWORD), without
// bash-completion: it offers every option of --help and nothing else, and
// names of files for operands and for --pass-file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/runner.h"

namespace {

using Words = std::set<std::string>;

// What the completion offers for the command line `words`, the last of them
// the word being completed, in the working directory `cwd`.
Words complete(const std::vector<std::string>& words, const std::string& cwd = "/") {
    std::string script = "source \"$0\" || exit 9; COMP_WORDS=(";
    for (const std::string& w : words)
        script += " '" + w + "'";
    script += " ); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _quillok || exit 8;"
              " for w in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$w\"; done";
    const clitest::Result r = clitest::run(
        {.argv = {"bash", "--norc", "--noprofile", "-c", script, QUILLOK_BASH_COMPLETION},
         .cwd = cwd});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Words out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        out.insert(line);
    return out;
}

// Every option name that --help lists: "-e", "--encrypt", ...
Words help_options() {
    const clitest::Result r = clitest::quillok({"--help"});
    Words out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  -", 0) != 0 && line.rfind("      --", 0) != 0) continue;
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            if (w.back() == ',') w.pop_back();
            if (w[0] != '-') break; // the value's name, then the help text
            out.insert(w);
        }
    }
    return out;
}

TEST(BashCompletion, OffersEveryOptionOfTheHelp) {
    Words want = help_options();
    ASSERT_TRUE(want.count("--in-place") == 1 && want.count("-t") == 1);
    // "-?" is --help's other name; as a word of a completion list it would
    // be a pattern that matches files.
    want.erase("-?");
    EXPECT_EQ(complete({"quillok", "-"}), want);
}

TEST(BashCompletion, PrefixesAndFiles) {
    clitest::TempDir dir;
    setenv("QUILLOK_COMPLETION_TEST", "a value never offered", 1);
    for (const char* f : {"alpha.des", "a file", "beta", "-x"})
        clitest::write_file(dir.path(f), "x");
    ASSERT_EQ(mkdir(dir.path("sub").c_str(), 0700), 0);
    struct Case {
        std::vector<std::string> words;
        Words want;
    };
    const Case cases[] = {
        {{"quillok", "--pa"}, {"--pass-fd", "--pass-file", "--pass-env"}},
        {{"quillok", "-d", "--rekey", "--new-pass-f"}, {"--new-pass-fd", "--new-pass-file"}},
        {{"quillok", "-d", "--rekey", "--new-pass-file", "b"}, {"beta"}},
        {{"quillok", "-d", "--rekey", "--new-key", "a"}, {}}, // a pass phrase
        // Names of variables, never their values.
        {{"quillok", "--pass-env", "QUILLOK_COMPLETION_T"}, {"QUILLOK_COMPLETION_TEST"}},
        {{"quillok", "--new-pass-env", "=", "QUILLOK_COMPLETION_T"}, {"QUILLOK_COMPLETION_TEST"}},
        {{"quillok", "--t"}, {"--test", "--threads"}},
        {{"quillok", "-d", "--in"}, {"--in-place"}},
        {{"quillok", "--ver"}, {"--version"}},
        {{"quillok", "--nothing"}, {}},
        {{"quillok", "-e", "a"}, {"alpha.des", "a file"}},
        {{"quillok", "-d", "-i", "s"}, {"sub"}},
        {{"quillok", ""}, {"alpha.des", "a file", "beta", "-x", "sub"}},
        {{"quillok", "--pass-file", "b"}, {"beta"}},
        {{"quillok", "--pass-file", "=", "al"}, {"alpha.des"}}, // --pass-file=al
        {{"quillok", "-k", "a"}, {}},                           // a pass phrase
        {{"quillok", "--threads", ""}, {}},
        {{"quillok", "-e", "-i", "--jobs", ""}, {}},
        {{"quillok", "-e", "-i", "--jobs", "=", ""}, {}}, // --jobs=
        {{"quillok", "-e", "-i", "-r", "--ke"}, {"--keep-going", "--key"}},
        {{"quillok", "-e", "-i", "--re"}, {"--recover", "--recursive", "--rekey"}},
        {{"quillok", "--dr"}, {"--dry-run"}},
        {{"quillok", "-e", "-i", "-r", "s"}, {"sub"}},
        {{"quillok", "-d", "--", "-"}, {"-x"}}, // after "--" only operands
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& w : c.words)
            line += "[" + w + "]";
        SCOPED_TRACE(line);
        EXPECT_EQ(complete(c.words, dir.dir()), c.want);
    }
}

} // namespace
