// -i -r, --rekey -r and -t -r through the real executable with a name of
// the tree swapped after the walk, while the run waits for its pass phrase: a
// directory or a file put aside and a link to what another user owns put
// in its place. The swapped name is refused as changed since the walk and
// what the link leads to stays as it was; the rest of the set is done.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/set_fixture.h"

namespace {

namespace fs = std::filesystem;
using settest::kPhrase;

// Whether the process sleeps (state S in /proc/PID/stat): a -t run, single
// threaded, sleeps nowhere before the read of its pass phrase from a pipe
// that this test holds.
bool sleeping(pid_t pid) {
    const std::string stat = clitest::read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return paren != std::string::npos && stat.compare(paren + 2, 1, "S") == 0;
}

enum class Swap { Dir, File };
enum class Run { Encrypt, Decrypt, Rekey, Check };

struct Case {
    const char* name;
    Swap swap;
    Run run;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class SetSwap : public ::testing::TestWithParam<Case> {};

TEST_P(SetSwap, TheSwappedNameIsRefusedAndWhatItLeadsToStaysAsItWas) {
    const Case& c = GetParam();
    settest::Scene s;
    s.add("share/a", settest::content(1000, 1));
    s.add("share/b", settest::content(2000, 2));
    s.add("share/z/f", settest::content(3000, 3));
    const std::string outside = s.dir.path("outside");
    fs::create_directories(outside);
    // Another user's file, by the name the swapped one would reach.
    const std::string theirs = outside + (c.swap == Swap::Dir ? "/f" : "/secret");
    clitest::write_file(theirs, settest::content(4000, 4));
    if (c.run != Run::Encrypt) {
        // Everything under the pass phrase first, theirs too: a
        // decryption, a re-keying or a check through the link would open
        // it.
        const clitest::Result r =
            s.quillok({"-e", "-k", kPhrase, "-i", "-r", "-q", s.root, outside});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string before = clitest::read_file(theirs);

    std::vector<std::string> args = {c.run == Run::Encrypt ? "-e" : "-d", "--pass-fd", "3"};
    if (c.run == Run::Check) // it checks every file anyway
        args.emplace_back("-t");
    else if (c.run == Run::Rekey)
        args.insert(args.end(), {"--rekey", "--new-key", "Secret1-", "--keep-going"});
    else
        args.insert(args.end(), {"-i", "--keep-going"});
    args.insert(args.end(), {"-r", s.root + "/share"});
    clitest::Command cmd = s.command(args);
    cmd.held_fds = {3};
    clitest::Child run(cmd);
    // Walked, and waiting for the pass phrase.
    if (c.run == Run::Check)
        ASSERT_TRUE(run.until([&] { return sleeping(run.pid()) || !run.err().empty(); }) &&
                    run.err().empty())
            << run.err();
    else
        ASSERT_TRUE(run.until([&] {
            return clitest::lock_holder(s.root + "/share/a") == run.pid();
        })) << run.err();

    const std::string swapped = s.root + (c.swap == Swap::Dir ? "/share/z" : "/share/b");
    fs::rename(swapped, swapped + ".old");
    fs::create_symlink(c.swap == Swap::Dir ? outside : theirs, swapped);
    run.write_fd(3, std::string(kPhrase) + "\n");
    const clitest::Result r = run.finish();

    const std::string refused = c.swap == Swap::Dir ? swapped + "/f" : swapped;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("quillok: " + refused + ": changed since the walk\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(clitest::read_file(theirs), before);
    const settest::Summary sum = settest::summary_of(r.err);
    if (c.run == Run::Check) {
        EXPECT_NE(r.err.find("the pass phrase fits 2 files, 0 skipped, 1 failed\n"),
                  std::string::npos)
            << r.err;
    } else {
        EXPECT_EQ(sum.done, 2) << r.err;
        EXPECT_EQ(sum.failed, 1) << r.err;
    }
    // What the swap put aside was not touched either.
    const std::string aside = c.swap == Swap::Dir ? swapped + ".old/f" : swapped + ".old";
    const std::string plain =
        s.files.at(c.swap == Swap::Dir ? s.root + "/share/z/f" : s.root + "/share/b");
    if (c.run == Run::Encrypt)
        EXPECT_EQ(clitest::read_file(aside), plain);
    else
        EXPECT_TRUE(settest::whole_encryption(clitest::read_file(aside), plain));
    EXPECT_TRUE(s.temp_files().empty());
}

INSTANTIATE_TEST_SUITE_P(Swaps, SetSwap,
                         ::testing::Values(Case{"DirEncrypt", Swap::Dir, Run::Encrypt},
                                           Case{"DirDecrypt", Swap::Dir, Run::Decrypt},
                                           Case{"DirRekey", Swap::Dir, Run::Rekey},
                                           Case{"DirCheck", Swap::Dir, Run::Check},
                                           Case{"FileEncrypt", Swap::File, Run::Encrypt},
                                           Case{"FileDecrypt", Swap::File, Run::Decrypt},
                                           Case{"FileRekey", Swap::File, Run::Rekey},
                                           Case{"FileCheck", Swap::File, Run::Check}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return std::string(i.param.name);
                         });

} // namespace
