// The lint gate (scripts/lint.sh) on a copy of the tree's scripts and
// .clang-format, around one small file of its own: a file added anywhere
// it looks is checked, each kind of find fails the gate and names its
// place, and --format lays out what the layout check refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "package/commands.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = QUILLOK_SOURCE_DIR;

constexpr const char* kLaidOut = "int answer() {\n    return 42;\n}\n";

// A tree of the folders the gate looks in and one clean source file, and
// the build's list of what it compiles.
class LintGate : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* folder : {"src", "tests", "bench", "fuzz", "build"})
            fs::create_directories(tree + "/" + folder);
        fs::copy(kSource + "/scripts", tree + "/scripts");
        fs::copy_file(kSource + "/.clang-format", tree + "/.clang-format");
        add("src/core/clean.cpp", kLaidOut);
    }

    // A file of the tree; a .cpp file is compiled by the build too.
    void add(const std::string& name, const std::string& text) {
        fs::create_directories(fs::path(tree + "/" + name).parent_path());
        std::ofstream(tree + "/" + name) << text;
        if (name.ends_with(".cpp")) compiled.push_back(name);
        write_compile_commands();
    }
    void drop(const std::string& name) {
        fs::remove(tree + "/" + name);
        std::erase(compiled, name);
        write_compile_commands();
    }
    void write_compile_commands() const {
        std::ofstream out(tree + "/build/compile_commands.json");
        const char* between = "[";
        for (const std::string& name : compiled) {
            out << between << "{\"directory\": \"" << tree
                << "\", \"command\": \"c++ -std=c++20 -c " << name << "\", \"file\": \"" << name
                << "\"}";
            between = ",\n";
        }
        out << "]\n";
    }

    int lint(const std::string& arguments, std::string& out) {
        return qtest::run_command("cd '" + tree + "' && sh scripts/lint.sh " + arguments, out);
    }

    qtest::ScratchDir scratch{"quillok-lint"};
    std::string tree = scratch.path("tree");
    std::vector<std::string> compiled;
};

TEST_F(LintGate, FilesLaidOutAndWithoutFaultsPass) {
    add("tests/area/new.h", kLaidOut);
    add("bench/new.cpp", kLaidOut);
    add("fuzz/new.cpp", kLaidOut);
    std::string out;
    EXPECT_EQ(lint("build 2", out), 0) << out;
}

// Each in a folder of its own that the gate has not seen before.
TEST_F(LintGate, EachKindOfFindFailsTheGateAtItsPlace) {
    struct Case {
        const char* name;
        const char* text;
        const char* place; // in the gate's output
        const char* what;
    } const cases[] = {
        // Laid out otherwise than .clang-format says.
        {"src/newarea/spaced.cpp", "int  answer( ) {return 42;}\n",
         "src/newarea/spaced.cpp:1:", "clang-format"},
        {"tests/x/order.h", "#include \"b.h\"\n#include \"a.h\"\n",
         "tests/x/order.h:1:", "clang-format"},
        // The bound checked after the byte it guards was read.
        {"fuzz/y/bound.cpp",
         "int length(const char* s, int max) {\n    int i = 0;\n"
         "    while (s[i] != '\\0' && i < max)\n        ++i;\n    return i;\n}\n",
         "fuzz/y/bound.cpp:3:", "[arrayIndexThenCheck]"},
        // A descriptor that one path leaves open.
        {"bench/z/leak.cpp",
         "#include <fcntl.h>\n#include <unistd.h>\n\nint first(const char* path) {\n"
         "    char c = 0;\n    const int fd = open(path, O_RDONLY);\n"
         "    if (read(fd, &c, 1) != 1) return -1;\n    close(fd);\n    return c;\n}\n",
         "bench/z/leak.cpp:7:", "[resourceLeak]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        add(c.name, c.text);
        std::string out;
        EXPECT_EQ(lint("build 2", out), 1) << out;
        EXPECT_NE(out.find(c.place), std::string::npos) << out;
        EXPECT_NE(out.find(c.what), std::string::npos) << out;
        drop(c.name);
    }
}

TEST_F(LintGate, FormatLaysOutWhatTheGateRefused) {
    add("src/a/spaced.cpp", "int  answer( ) {return 42;}\n");
    std::string out;
    ASSERT_EQ(lint("build 2", out), 1) << out;
    ASSERT_EQ(lint("--format", out), 0) << out;
    std::ifstream in(tree + "/src/a/spaced.cpp");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kLaidOut);
    EXPECT_EQ(lint("build 2", out), 0) << out;
}

TEST_F(LintGate, WithoutTheBuildsCompileCommandsItSaysWhatToDo) {
    fs::remove(tree + "/build/compile_commands.json");
    std::string out;
    EXPECT_EQ(lint("build 2", out), 2) << out;
    EXPECT_NE(out.find("configure build first"), std::string::npos) << out;
}

} // namespace
