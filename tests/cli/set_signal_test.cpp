// A set of files ended by a signal at a random moment while it is under
// way, through the real executable: after SIGKILL every file holds its
// plain text or its whole encryption, or its named TMP<n>.<name>.whole
// holds the whole encryption (the file was in its copy back); after
// SIGTERM or SIGINT the run ends by the signal with every file whole and
// no temporary file left. The moment is a state on the disk and on
// standard error (a random number of files done, and a temporary file
// there), never a time.
#include <gtest/gtest.h>

#include <signal.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cli/set_fixture.h"

namespace {

using settest::kPhrase;
using settest::Scene;

constexpr unsigned kFiles = 24;
constexpr std::size_t kFileSize = 4u << 20; // several chunks and copy buffers each

struct Ending {
    const char* name;
    int signal;
    int status;
};

void PrintTo(const Ending& e, std::ostream* os) {
    *os << e.name;
}

class SetSignal : public ::testing::TestWithParam<Ending> {};

// Whether the process has ended (a zombie, or reaped and gone).
bool ended(pid_t pid) {
    const std::string stat = clitest::read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return paren == std::string::npos || stat.compare(paren + 2, 1, "Z") == 0;
}

TEST_P(SetSignal, EveryFileStaysWhole) {
    const Ending& e = GetParam();
    Scene s;
    std::vector<std::string> names;
    for (unsigned i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i);
        s.add(std::string(i % 2 ? "odd/" : "even/") + name, settest::content(kFileSize + i, i));
        names.push_back(name);
    }
    std::random_device seed;
    const unsigned done = seed() % (kFiles / 4);
    SCOPED_TRACE("signalled once " + std::to_string(done) + " files were done");

    clitest::Child run(s.command({"-e", "-k", kPhrase, "-ri", s.root}));
    const pid_t pid = run.pid();
    ASSERT_TRUE(run.until([&] {
        return ended(pid) ||
               (settest::count_of(run.err(), ": encrypted\n") >= done && !s.temp_files().empty());
    })) << run.err();
    ASSERT_FALSE(ended(pid)) << "the set ended before the moment:\n" << run.err();
    ASSERT_EQ(kill(pid, e.signal), 0);
    const clitest::Result r = run.finish();
    EXPECT_EQ(r.status, e.status) << r.err;

    const std::vector<std::string> temps = s.temp_files();
    if (e.signal != SIGKILL) {
        EXPECT_TRUE(temps.empty());
    }
    for (const auto& [path, plain] : s.files) {
        const std::string now = clitest::read_file(path);
        if (now == plain || settest::whole_encryption(now, plain)) continue;
        // In its copy back: the whole result stands under the file's name.
        const std::string name = path.substr(path.rfind('/') + 1);
        std::vector<std::string> kept;
        for (const std::string& t : temps)
            if (t.ends_with("." + name + ".whole")) kept.push_back(t);
        ASSERT_EQ(kept.size(), 1u) << path << " is neither whole nor kept";
        EXPECT_TRUE(settest::whole_encryption(clitest::read_file(s.tmp + "/" + kept[0]), plain))
            << kept[0];
        EXPECT_EQ(e.signal, SIGKILL) << path << " left in its copy back";
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, SetSignal,
                         ::testing::Values(Ending{"Sigkill", SIGKILL, 128 + SIGKILL},
                                           Ending{"Sigterm", SIGTERM, 128 + SIGTERM},
                                           Ending{"Sigint", SIGINT, 128 + SIGINT}),
                         [](const ::testing::TestParamInfo<Ending>& i) {
                             return std::string(i.param.name);
                         });

} // namespace
