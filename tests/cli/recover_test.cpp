// quillok --recover: runs killed in their copy back (SIGKILL injected by
// strace at a chosen copy into the file, so the stage is exact), then the
// recovery of what they left: both of two same-named files put back from
// one TMP, a result or record that does not prove itself refused, a newer
// file kept, and a shared sticky TMP where another user (nobody) plants
// leftovers, records and links that nobody can use to have a file written.
#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "cli/runner.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using clitest::Result;

constexpr char kPhrase[] = "Secret1";

std::string plain_text(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    std::uint32_t x = seed;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

bool whole_result(const std::string& path, const std::string& plain) {
    const std::string cipher = clitest::read_file(path);
    return cipher.size() == (plain.size() / 8 + 1) * 8 &&
           clitest::openssl_decrypt(false, clitest::short_key_hex(kPhrase), cipher) == plain;
}

bool strace_works() {
    return clitest::run({.argv = {"strace", "-o", "/dev/null", "true"}}).status == 0;
}

class Recover : public ::testing::Test {
  public:
    // The leftovers in tmp, sorted.
    std::vector<std::string> left() const {
        auto names = clitest::names_starting(tmp, "TMP");
        std::sort(names.begin(), names.end());
        return names;
    }

    clitest::TempDir dir;
    std::string tmp = dir.path("tmp"), docs = dir.path("docs");

  protected:
    void SetUp() override {
        if (!strace_works()) GTEST_SKIP() << "strace cannot trace here (it kills the runs)";
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(docs.c_str(), 0755), 0);
    }

    // `quillok -e -i ARGS` with TMP, killed as it begins its nth copy into
    // `file` (the first: nothing copied yet; the second: 8 MiB copied).
    void killed_in_copy_back(const std::string& file, int nth, std::vector<std::string> args,
                             bool nobody = false) {
        std::vector<std::string> argv = {"strace",
                                         "-f",
                                         "-o",
                                         "/dev/null",
                                         "-P",
                                         file,
                                         "-e",
                                         "trace=copy_file_range",
                                         "-e",
                                         "inject=copy_file_range:signal=KILL:when=" +
                                             std::to_string(nth),
                                         clitest::exe(),
                                         "-e",
                                         "-k",
                                         kPhrase,
                                         "-i"};
        argv.insert(argv.end(), args.begin(), args.end());
        const Result r = clitest::run({.argv = argv,
                                       .env = {"TMP=" + tmp, "ASAN_OPTIONS=detect_leaks=0"},
                                       .as_nobody = nobody});
        ASSERT_NE(r.status, 0) << "killed: " << r.err;
        ASSERT_EQ(r.status % 128, 9) << r.err;
    }

    Result recover(std::vector<std::string> args, bool nobody = false) {
        args.insert(args.begin(), {clitest::exe(), "--recover"});
        return clitest::run({.argv = args, .env = {"TMP=" + tmp}, .as_nobody = nobody});
    }
};

// What a killed set of -i -r leaves for two files of one name, in one TMP:
// two TMP<n>.index.html.whole that only their records tell apart.
TEST_F(Recover, TwoSameNamedFilesKilledInTheirCopyBackAreBothPutInPlace) {
    const std::size_t size = (9u << 20) + 3; // more than one step of the copy
    const std::string a = dir.path("tree/a/index.html"), b = dir.path("tree/b/index.html");
    fs::create_directories(dir.path("tree/a"));
    fs::create_directories(dir.path("tree/b"));
    const std::string plain_a = plain_text(size, 1), plain_b = plain_text(size, 2);
    clitest::write_file(a, plain_a);
    clitest::write_file(b, plain_b);
    killed_in_copy_back(a, 2, {"-r", dir.path("tree/a")});
    killed_in_copy_back(b, 2, {"-r", dir.path("tree/b")});
    const auto names = left();
    ASSERT_EQ(names.size(), 4u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex("TMP[0-9]+\\.index\\.html\\.whole")));
    EXPECT_TRUE(std::regex_match(names[2], std::regex("TMP[0-9]+\\.index\\.html\\.whole")));
    EXPECT_FALSE(whole_result(a, plain_a)) << "partly overwritten";

    const Result dry = recover({"--dry-run", tmp});
    EXPECT_EQ(dry.status, 0) << dry.err;
    for (const std::string& f : {a, b})
        EXPECT_NE(dry.err.find("quillok: " + f + ": would be put in place from " + tmp + "/TMP"),
                  std::string::npos)
            << dry.err;
    EXPECT_NE(dry.err.find("recovery (dry run): 2 to put in place, 0 removed, 0 left alone, 0 "
                           "refused"),
              std::string::npos)
        << dry.err;
    EXPECT_EQ(left(), names) << "a dry run changes nothing";

    const Result r = recover({tmp});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("recovery: 2 put in place, 0 removed"), std::string::npos) << r.err;
    EXPECT_TRUE(whole_result(a, plain_a));
    EXPECT_TRUE(whole_result(b, plain_b));
    EXPECT_TRUE(left().empty());
}

// A run killed at its first copy (the file untouched), then what happened
// to the leftover or the file before the recovery.
TEST_F(Recover, OnlyAResultAndAFileThatProveThemselvesAreUsed) {
    const std::string plain = plain_text(100003, 3);
    const std::string saved = "saved by an editor after the kill";
    // What the file holds after the recovery.
    enum class Holds { Result, Original, Saved, None };
    struct Case {
        const char* what;
        std::function<void(Recover& t, const std::string& file)> act;
        int status;
        const char* line; // {F} the file, {W} the .whole file
        Holds file;
        bool leftover_stays;
    };
    const auto whole_of = [](Recover& t) { return t.tmp + "/" + t.left()[0]; };
    const Case cases[] = {
        {"nothing", [](Recover&, const std::string&) {}, 0, "{F}: put in place from {W}",
         Holds::Result, false},
        {"one byte of the result changed",
         [&](Recover& t, const std::string&) {
             std::string w = clitest::read_file(whole_of(t));
             w[w.size() / 2] ^= 1;
             clitest::write_file(whole_of(t), w);
         },
         3, "{W}: is stale or damaged: it does not hold the recorded result: not copied",
         Holds::Original, true},
        {"the record torn",
         [](Recover& t, const std::string&) {
             const std::string rec = t.tmp + "/" + t.left()[1];
             ASSERT_EQ(truncate(rec.c_str(), 100), 0);
         },
         3, "{W}: its record is cut short: not copied", Holds::Original, true},
        {"a newer save over the name",
         [&](Recover& t, const std::string& file) {
             clitest::write_file(t.docs + "/new", saved);
             ASSERT_EQ(rename((t.docs + "/new").c_str(), file.c_str()), 0);
         },
         3, "{F}: is another file now: holds newer content: not copied", Holds::Saved, true},
        {"a newer write in place",
         [&](Recover&, const std::string& file) { clitest::write_file(file, saved); }, 3,
         "{F}: holds newer content: not copied", Holds::Saved, true},
        {"the file deleted",
         [](Recover&, const std::string& file) { ASSERT_EQ(unlink(file.c_str()), 0); }, 3,
         "{F}: is gone: its result is kept, not copied", Holds::None, true},
        {"its directory swapped for a link",
         [](Recover& t, const std::string&) {
             ASSERT_EQ(rename(t.docs.c_str(), (t.docs + "2").c_str()), 0);
             ASSERT_EQ(symlink((t.docs + "2").c_str(), t.docs.c_str()), 0);
         },
         3, "{F}: is reached through a symbolic link: not copied", Holds::Original, true},
        {"put in place by hand already",
         [&](Recover& t, const std::string& file) {
             ASSERT_EQ(std::system(("cp -- '" + whole_of(t) + "' '" + file + "'").c_str()), 0);
         },
         0, "{W}: was put in place already (the file holds it): removed", Holds::Result, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A name that starts with '-', given after "--".
        const std::string file = docs + "/-x";
        clitest::write_file(file, plain);
        killed_in_copy_back(file, 1, {"--", file});
        ASSERT_EQ(left().size(), 2u);
        const std::string whole = whole_of(*this);
        c.act(*this, file);
        const Result r = recover({tmp});
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string line = std::regex_replace(
            std::regex_replace(c.line, std::regex("\\{F\\}"), file), std::regex("\\{W\\}"), whole);
        EXPECT_NE(r.err.find("quillok: " + line + "\n"), std::string::npos) << r.err;
        switch (c.file) {
        case Holds::Result:
            EXPECT_TRUE(whole_result(file, plain));
            break;
        case Holds::Original:
            EXPECT_EQ(clitest::read_file(c.what[0] == 'i' ? docs + "2/-x" : file), plain);
            break;
        case Holds::Saved:
            EXPECT_EQ(clitest::read_file(file), saved);
            break;
        case Holds::None:
            EXPECT_FALSE(clitest::exists(file));
            break;
        }
        EXPECT_EQ(left().size(), c.leftover_stays ? 2u : 0u);
        std::error_code ec;
        if (fs::is_symlink(docs)) {
            fs::remove(docs);
            fs::rename(docs + "2", docs);
        }
        for (const std::string& n : left())
            fs::remove(tmp + "/" + n, ec);
        fs::remove(file, ec);
    }
}

// A partial result (killed in its transform) and a record whose result is
// gone are removed, said per file.
TEST_F(Recover, PartialResultsAndLoneRecordsAreRemoved) {
    const std::string file = docs + "/letter.doc", plain = plain_text(3u << 20, 4);
    clitest::write_file(file, plain);
    const Result killed =
        clitest::run({.argv = {"strace", "-f", "-o", "/dev/null", "-P", file, "-e", "trace=read",
                               "-e", "inject=read:signal=KILL:when=3", clitest::exe(), "-e", "-k",
                               kPhrase, "-i", file},
                      .env = {"TMP=" + tmp}});
    ASSERT_EQ(killed.status % 128, 9);
    ASSERT_EQ(left().size(), 1u);
    const std::string partial = tmp + "/" + left()[0];
    clitest::write_file(tmp + "/TMP777.rec", "a record whose result is gone");
    ASSERT_EQ(chmod((tmp + "/TMP777.rec").c_str(), 0600), 0);
    const Result r = recover({tmp});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("quillok: " + partial +
                         ": held part of a result (after a decryption, plain text): removed\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("quillok: " + tmp +
                         "/TMP777.rec: was the record of a result that is gone: removed\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(left().empty());
    EXPECT_EQ(clitest::read_file(file), plain);
}

// A record as a hostile writer makes it, sound in every check of its own:
// the layout of the program's records, sealed with its SHA-256.
std::string forged_record(const std::string& path, const struct stat& st,
                          const std::string& result) {
    std::string r(114, '\0');
    auto put = [&](std::size_t at, std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            r[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    r.replace(0, 8, "QUILLREC");
    put(8, 1, 2);
    put(12, 146 + path.size(), 4);
    put(16, st.st_dev, 8);
    put(24, st.st_ino, 8);
    put(32, st.st_uid, 4);
    put(36, st.st_gid, 4);
    put(40, static_cast<std::uint64_t>(st.st_size), 8);
    put(48, static_cast<std::uint64_t>(st.st_mtim.tv_sec), 8);
    put(56, static_cast<std::uint64_t>(st.st_mtim.tv_nsec), 4);
    put(60, static_cast<std::uint64_t>(st.st_ctim.tv_sec), 8);
    put(68, static_cast<std::uint64_t>(st.st_ctim.tv_nsec), 4);
    put(72, result.size(), 8);
    SHA256(reinterpret_cast<const unsigned char*>(result.data()), result.size(),
           reinterpret_cast<unsigned char*>(r.data() + 80));
    put(112, path.size(), 2);
    r += path;
    unsigned char sum[32];
    SHA256(reinterpret_cast<const unsigned char*>(r.data()), r.size(), sum);
    r.append(reinterpret_cast<const char*>(sum), 32);
    return r;
}

// TMP shared by everyone (sticky, as /tmp is): nobody plants what could
// lead a recovery to a file, and neither root's recovery nor nobody's
// writes any file but by a leftover of its own user.
TEST_F(Recover, WhatAnotherUserPlantsInASharedTmpLeadsNowhere) {
    if (!qtest::running_as_root())
        GTEST_SKIP() << "needs root: the planting user must be another than the one recovering";
    ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir.dir().c_str(), 0755), 0);
    // Root's file, and root's own leftover for another of its files.
    const std::string target = docs + "/root.doc", mine = docs + "/mine.doc";
    const std::string plain = plain_text(50000, 5);
    clitest::write_file(target, plain);
    clitest::write_file(mine, plain);
    killed_in_copy_back(mine, 1, {mine});
    const auto root_left = left();
    ASSERT_EQ(root_left.size(), 2u);
    // nobody's own file, its own killed run, then its file swapped for a
    // link to root's.
    const std::string theirs_dir = dir.path("theirs"), theirs = theirs_dir + "/n.doc";
    ASSERT_EQ(mkdir(theirs_dir.c_str(), 0755), 0);
    qtest::chown_to_nobody(theirs_dir);
    clitest::write_file(theirs, plain);
    qtest::chown_to_nobody(theirs);
    killed_in_copy_back(theirs, 1, {theirs}, true);
    struct stat root_file {};
    ASSERT_EQ(stat(target.c_str(), &root_file), 0);
    const std::string garbage(50008, 'G');
    const int planted = qtest::run_as_nobody([&] {
        if (unlink(theirs.c_str()) != 0 || symlink(target.c_str(), theirs.c_str()) != 0) return 1;
        // A forged record naming root's file, with a result it proves.
        clitest::write_file(tmp + "/TMP31.root.doc.whole", garbage);
        clitest::write_file(tmp + "/TMP31.rec", forged_record(target, root_file, garbage));
        chmod((tmp + "/TMP31.root.doc.whole").c_str(), 0600);
        chmod((tmp + "/TMP31.rec").c_str(), 0600);
        // Links to root's file under the names of a leftover.
        if (symlink(target.c_str(), (tmp + "/TMP42.root.doc.whole").c_str()) != 0 ||
            symlink(target.c_str(), (tmp + "/TMP42.rec").c_str()) != 0)
            return 2;
        return 0;
    });
    ASSERT_EQ(planted, 0);

    // nobody's recovery: root's leftover is not its own, the forged record's
    // file cannot be opened for writing by it, its own leads through a link.
    const Result by_nobody = recover({tmp}, true);
    EXPECT_EQ(by_nobody.status, 3) << by_nobody.err;
    EXPECT_NE(by_nobody.err.find(tmp + "/" + root_left[0] + ": is not this user's: left alone"),
              std::string::npos)
        << by_nobody.err;
    EXPECT_NE(by_nobody.err.find(target + ": Permission denied"), std::string::npos)
        << by_nobody.err;
    EXPECT_NE(by_nobody.err.find(theirs + ": is reached through a symbolic link: not copied"),
              std::string::npos)
        << by_nobody.err;
    EXPECT_EQ(clitest::read_file(target), plain);

    // root's recovery: only its own leftover is used.
    const Result by_root = recover({tmp});
    EXPECT_EQ(by_root.status, 0) << by_root.err;
    for (const char* name : {"/TMP31.root.doc.whole", "/TMP31.rec"})
        EXPECT_NE(by_root.err.find(tmp + name + ": is not this user's: left alone"),
                  std::string::npos)
            << by_root.err;
    for (const char* name : {"/TMP42.root.doc.whole", "/TMP42.rec"})
        EXPECT_NE(by_root.err.find(tmp + name + ": is not a plain file: left alone"),
                  std::string::npos)
            << by_root.err;
    EXPECT_NE(by_root.err.find("quillok: " + mine + ": put in place from"), std::string::npos)
        << by_root.err;
    EXPECT_EQ(clitest::read_file(target), plain);
    EXPECT_TRUE(whole_result(mine, plain));
    for (const std::string& n : root_left)
        EXPECT_FALSE(clitest::exists(tmp + "/" + n));
}

// A directory that others may change, not sticky: nothing in it is used.
TEST_F(Recover, NothingInADirectoryOthersMayChangeIsUsed) {
    const std::string file = docs + "/letter.doc", plain = plain_text(40000, 6);
    clitest::write_file(file, plain);
    killed_in_copy_back(file, 1, {file});
    ASSERT_EQ(chmod(tmp.c_str(), 0777), 0);
    const Result r = recover({tmp});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("is in a directory that others may change: left alone"), std::string::npos)
        << r.err;
    EXPECT_EQ(clitest::read_file(file), plain);
    EXPECT_EQ(left().size(), 2u);
}

TEST(RecoverOptions, TakeOnlyTheDryRunAndDirectories) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--recover", "-e"},
                                                 {"--recover", "-k", "x"},
                                                 {"--recover", "-r"},
                                                 {"--dry-run", "-e", "-k", "x"}}) {
        const Result r = clitest::quillok(args);
        EXPECT_EQ(r.status, 1) << r.err;
    }
}

} // namespace
