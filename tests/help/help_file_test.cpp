// The help file reader over small help files: loading and its results, the
// index pattern and lookups, headers, comments, titles and texts, the lazy
// scan with its table of positions, the text limit and lines in pieces.
#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "help/help_file.h"
#include "help/help_request.h"

namespace {

// The reader never shows anything itself.
int no_display(HelpState&) {
    return 0;
}

// Replaces every LF of a text by CR LF.
std::string crlf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A small help file of two chapters, with LF line ends.
const char* const kExample = "Help screens for the main menu and the pass-phrase dialogs.\n"
                             "%%\n"
                             "! chapter,paragraph:screen\n"
                             "1,0:1\n"
                             "1,1:2\n"
                             "1,2:2\n"
                             "2,0:3\n"
                             "3,0:3\n"
                             "%%\n"
                             ".1\n"
                             "Main menu\n"
                             "Use the arrow keys to pick a command and press Enter.\n"
                             ".! screen 2 serves both Encrypt and Decrypt\n"
                             ".2\n"
                             "Encrypting and decrypting\n"
                             "Pick the file, then type the pass phrase twice.\n"
                             ".3\n"
                             "Pass phrase\n"
                             "Type the pass phrase; it is not shown.\n";

class HelpFile : public ::testing::Test {
  protected:
    void TearDown() override {
        help_reset();
        for (std::FILE* f : files_)
            std::fclose(f);
    }

    // A real file holding the bytes, positioned at its end.
    std::FILE* file_of(const std::string& bytes) {
        std::FILE* f = std::tmpfile();
        EXPECT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        files_.push_back(f);
        return f;
    }
    std::int16_t load(const std::string& bytes, std::uint16_t limit = 4096) {
        return help_load(file_of(bytes), no_display, limit, &kHelpPlacement);
    }
    static std::string title() { return help_state()->title; }
    static std::string text() { return help_state()->text; }

    std::vector<std::FILE*> files_;
};

TEST_F(HelpFile, WorkedExampleReadsAlikeWithEitherLineEnd) {
    for (const bool windows : {true, false}) {
        SCOPED_TRACE(windows ? "CR LF" : "LF");
        help_reset();
        ASSERT_EQ(load(windows ? crlf(kExample) : kExample), HELP_OK);
        const HelpState& s = *help_state();
        EXPECT_EQ(s.chapter_count, 3);
        EXPECT_EQ(s.paragraph_slots, 3);
        EXPECT_EQ(s.screen_offset_count, 4);
        EXPECT_EQ(s.scan_mark, 1);
        EXPECT_EQ(s.current_screen, 0);
        EXPECT_EQ(s.placement, &kHelpPlacement);
        EXPECT_EQ(HelpHook, &help_show);

        struct Lookup {
            std::int16_t chapter, paragraph, screen;
        };
        const Lookup lookups[] = {{1, 0, 1}, {1, 1, 2},  {1, 2, 2},  {1, 3, 1},
                                  {1, 4, 1}, {1, -1, 1}, {2, 0, 3},  {2, 1, 3},
                                  {3, 0, 3}, {4, 0, -1}, {0, 0, -1}, {-1, 1, -1}};
        for (const Lookup l : lookups)
            EXPECT_EQ(help_lookup(l.chapter, l.paragraph), l.screen)
                << "chapter " << l.chapter << " paragraph " << l.paragraph;

        // Screen 2 first: the scan passes screen 1 and its comment line.
        struct Screen {
            std::int16_t number;
            const char* title;
            const char* text;
        };
        for (const Screen sc :
             {Screen{2, "Encrypting and decrypting",
                     "Pick the file, then type the pass phrase twice.\n"},
              Screen{1, "Main menu", "Use the arrow keys to pick a command and press Enter.\n"},
              Screen{3, "Pass phrase", "Type the pass phrase; it is not shown.\n"}}) {
            ASSERT_EQ(help_read_screen(sc.number), 1) << "screen " << sc.number;
            EXPECT_EQ(s.current_screen, sc.number);
            EXPECT_EQ(title(), sc.title);
            EXPECT_EQ(text(), sc.text);
        }
        EXPECT_EQ(s.scan_mark, 3);
        EXPECT_EQ(help_read_screen(4), 0);
        EXPECT_EQ(s.current_screen, 3);
        EXPECT_EQ(title(), "Pass phrase");
    }
}

TEST_F(HelpFile, LoadResults) {
    struct Case {
        const char* name;
        std::string file;
        std::int16_t result;
    };
    const Case cases[] = {
        {"empty file", "", HELP_BAD_FILE},
        {"no marker", "1,0:1\n.1\nTitle\n", HELP_BAD_FILE},
        {"one marker", "preamble\n%%\n1,0:1\n", HELP_BAD_FILE},
        {"marker not at the line start", " %%\n1,0:1\n %%\n", HELP_BAD_FILE},
        {"empty index", "%%\n%%\n", HELP_OK},
        {"markers with trailing text, no final LF", "%% index\n1,0:1\n%%screens", HELP_OK},
        {"screen 16382", "%%\n1,0:16382\n%%\n", HELP_OK},
        {"screen 16383", "%%\n1,0:16383\n%%\n", HELP_NO_MEMORY},
        {"screen beyond 16 bits", "%%\n1,0:99999\n%%\n", HELP_NO_MEMORY},
        {"index of 32767 entries", "%%\n32767,0:1\n%%\n", HELP_OK},
        {"index of 32768 entries", "%%\n16384,1:1\n%%\n", HELP_NO_MEMORY},
        {"paragraph 32767", "%%\n0,32767:1\n%%\n", HELP_NO_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        help_reset();
        EXPECT_EQ(load(c.file), c.result);
        EXPECT_EQ(help_state() != nullptr, c.result == HELP_OK);
        EXPECT_EQ(HelpHook != nullptr, c.result == HELP_OK);
    }
}

TEST_F(HelpFile, BadCallsChangeNothing) {
    std::FILE* f = file_of(kExample);
    EXPECT_EQ(help_load(nullptr, no_display, 4096, &kHelpPlacement), HELP_BAD_CALL);
    EXPECT_EQ(help_load(f, nullptr, 4096, &kHelpPlacement), HELP_BAD_CALL);
    EXPECT_EQ(help_state(), nullptr);
    EXPECT_EQ(help_lookup(1, 0), -1);
    EXPECT_EQ(help_read_screen(1), 0);

    ASSERT_EQ(help_load(f, no_display, 4096, &kHelpPlacement), HELP_OK);
    ASSERT_EQ(help_read_screen(2), 1);
    const HelpState before = *help_state();
    EXPECT_EQ(help_load(file_of("%%\n9,9:9\n%%\n"), no_display, 100, nullptr), HELP_BAD_CALL);
    const HelpState& after = *help_state();
    EXPECT_EQ(after.current_screen, before.current_screen);
    EXPECT_EQ(after.scan_mark, before.scan_mark);
    EXPECT_EQ(after.file, before.file);
    EXPECT_EQ(after.screen_offsets, before.screen_offsets);
    EXPECT_EQ(after.screen_offset_count, before.screen_offset_count);
    EXPECT_EQ(after.text_limit, before.text_limit);
    EXPECT_EQ(after.text, before.text);
    EXPECT_EQ(after.index, before.index);
    EXPECT_EQ(after.chapter_count, before.chapter_count);
    EXPECT_EQ(after.paragraph_slots, before.paragraph_slots);
    EXPECT_EQ(after.placement, before.placement);
    EXPECT_EQ(title(), "Encrypting and decrypting");
    EXPECT_EQ(help_lookup(1, 1), 2);
}

TEST_F(HelpFile, EmptyIndexFindsNothing) {
    ASSERT_EQ(load("%%\n! only a comment\nnot an index line\n%%\n.1\nOne\n"), HELP_OK);
    EXPECT_EQ(help_state()->chapter_count, 0);
    EXPECT_EQ(help_state()->paragraph_slots, 1);
    EXPECT_EQ(help_state()->scan_mark, 0);
    for (int chapter : {-1, 0, 1, 2, 32767})
        EXPECT_EQ(help_lookup(static_cast<std::int16_t>(chapter), 0), -1);
}

// The "chapter,paragraph:screen" pattern: blanks and a sign before each
// number, none before the comma or the colon; entries out of range fill
// nothing but their screen still sizes the table of positions.
TEST_F(HelpFile, IndexLinesAndLookups) {
    ASSERT_EQ(load("%%\n"
                   "! a comment\n"
                   "1,0:1\n"
                   "1,1:2\n"
                   "1,1:3\n"  // the later line wins
                   "1,2:0\n"  // screen 0: no entry
                   "1,3:-4\n" // negative screen: no entry
                   "0,1:9\n"  // chapter 0 fills nothing
                   "-2,0:5\n" // nor a negative chapter
                   "2,-1:6\n" // nor a negative paragraph
                   " +2, -0: +5 trailing words\n"
                   "2 ,1:7\n" // blank before the comma
                   "2,1 :7\n" // blank before the colon
                   "2,1:\n"   // no screen
                   "2,x:7\n"
                   "3,1:-\n"
                   "\t2,\t2:\t8\n"
                   "%%\n"),
              HELP_OK);
    const HelpState& s = *help_state();
    EXPECT_EQ(s.chapter_count, 2);
    EXPECT_EQ(s.paragraph_slots, 4);
    EXPECT_EQ(s.screen_offset_count, 10);

    struct Lookup {
        std::int16_t chapter, paragraph, screen;
    };
    const Lookup lookups[] = {{1, 0, 1}, {1, 1, 3}, {1, 2, 1}, {1, 3, 1}, {2, 0, 5},
                              {2, 1, 5}, {2, 2, 8}, {2, 3, 5}, {3, 0, -1}};
    for (const Lookup l : lookups)
        EXPECT_EQ(help_lookup(l.chapter, l.paragraph), l.screen)
            << "chapter " << l.chapter << " paragraph " << l.paragraph;
}

TEST_F(HelpFile, ChapterWithoutGeneralScreen) {
    ASSERT_EQ(load("%%\n1,1:1\n2,0:1\n%%\n.1\nOne\n"), HELP_OK);
    EXPECT_EQ(help_lookup(1, 1), 1);
    EXPECT_EQ(help_lookup(1, 0), -1);
    EXPECT_EQ(help_lookup(1, 2), -1);
}

// Screen 12 under one header line or another; a full stop followed by
// something that is no positive number ends the text and names no screen.
TEST_F(HelpFile, HeaderLines) {
    struct Case {
        const char* header;
        bool names_12;
    };
    const Case cases[] = {
        {".12", true},    {". 12", true},   {".12 word", true}, {".\t +12", true},
        {".012\r", true}, {".0", false},    {".", false},       {".x12", false},
        {".-12", false},  {". x12", false}, {".+-12", false},   {".! 12", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        help_reset();
        ASSERT_EQ(load(std::string("%%\n1,0:12\n%%\n.1\nOne\nfirst\n") + c.header +
                       "\nTwelve\ntwelve\n.0\nstray\n"),
                  HELP_OK);
        ASSERT_EQ(help_read_screen(1), 1);
        EXPECT_EQ(help_read_screen(12), c.names_12 ? 1 : 0);
        if (c.names_12) {
            EXPECT_EQ(title(), "Twelve");
            EXPECT_EQ(text(), "twelve\n");
        } else {
            EXPECT_EQ(title(), "One");
            // A comment line is skipped; any other full-stop line ends the text.
            EXPECT_EQ(text(),
                      std::string(c.header) == ".! 12" ? "first\nTwelve\ntwelve\n" : "first\n");
        }
    }
}

TEST_F(HelpFile, CommentLinesAreNeverTitleOrText) {
    ASSERT_EQ(load("%%\n1,0:1\n%%\n.1\n.! before the title\n.!\nTitle\n.! inside\nline\n"),
              HELP_OK);
    ASSERT_EQ(help_read_screen(1), 1);
    EXPECT_EQ(title(), "Title");
    EXPECT_EQ(text(), "line\n");
}

// Only the first header that the index can name is located by the load;
// a header below the one recorded last cannot be found afterwards.
TEST_F(HelpFile, HeadersOutOfOrder) {
    ASSERT_EQ(load("%%\n1,0:1\n2,0:2\n%%\n.7\nSeven\n.2\nTwo\ntwo\n.1\nOne\none\n"), HELP_OK);
    EXPECT_EQ(help_state()->scan_mark, 2);
    EXPECT_EQ(help_read_screen(1), 0);
    EXPECT_EQ(help_read_screen(2), 1);
    EXPECT_EQ(title(), "Two");
    EXPECT_EQ(text(), "two\n");
    EXPECT_EQ(help_read_screen(7), 0);
}

// Headers beyond the index grow the table of positions: to twice the
// number below 1024, else to the number plus 1024, within 64 KiB.
TEST_F(HelpFile, ScanGrowsTheTableOfPositions) {
    struct Case {
        std::int16_t screen;
        std::int16_t result;
        std::int32_t table;
    };
    const Case cases[] = {{3, 1, 4},         {10, 1, 20},       {2000, 1, 3024},  {15359, 1, 16383},
                          {16382, 1, 16383}, {16383, 0, 16383}, {20000, 0, 16383}};
    // (Numbers named before they follow a literal: GCC 12 warns falsely of
    // an overlapping copy, -Wrestrict, on a literal + a temporary string.)
    std::string file = "%%\n1,0:3\n%%\n";
    for (const Case& c : cases) {
        const std::string number = std::to_string(c.screen);
        file += "." + number + "\nT" + number + "\nx\n";
    }
    ASSERT_EQ(load(file), HELP_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        EXPECT_EQ(help_read_screen(c.screen), c.result);
        EXPECT_EQ(help_state()->screen_offset_count, c.table);
        if (c.result == 1) {
            const std::string number = std::to_string(c.screen);
            EXPECT_EQ(title(), "T" + number);
        }
    }
    // What the scans recorded stays recorded.
    EXPECT_EQ(help_state()->scan_mark, 16382);
    EXPECT_EQ(help_read_screen(10), 1);
    EXPECT_EQ(title(), "T10");

    // From a small table, one step that would need 64 KiB fails.
    for (const Case c : {Case{15359, 1, 16383}, {15360, 0, 4}}) {
        SCOPED_TRACE(c.screen);
        help_reset();
        ASSERT_EQ(load("%%\n1,0:3\n%%\n.3\nT3\n." + std::to_string(c.screen) + "\nT\n"), HELP_OK);
        EXPECT_EQ(help_read_screen(c.screen), c.result);
        EXPECT_EQ(help_state()->screen_offset_count, c.table);
    }
}

TEST_F(HelpFile, TextLimitKeepsWholeLinesBelowIt) {
    std::string file = "%%\n1,0:1\n%%\n.1\nTitle\n";
    const std::string line(80, 'x');
    for (int i = 0; i < 60; ++i)
        file += line + "\r\n";
    struct Case {
        std::uint16_t limit;
        std::size_t lines;
    };
    for (const Case c : {Case{4096, 49}, {4100, 49}, {4101, 50}, {82, 0}, {83, 1}, {0, 0}}) {
        SCOPED_TRACE(c.limit);
        help_reset();
        ASSERT_EQ(load(file, c.limit), HELP_OK);
        ASSERT_EQ(help_read_screen(1), 1);
        std::string expected;
        for (std::size_t i = 0; i < c.lines; ++i)
            expected += line + "\n";
        EXPECT_EQ(text(), expected);
    }
}

// A line longer than the buffer arrives in pieces of at most 99 bytes,
// each handled as a line of its own.
TEST_F(HelpFile, LongLinesArriveInPieces) {
    const std::string a99(99, 'a'), b21(21, 'b');
    struct Case {
        const char* name;
        std::string screen; // after the header line
        std::string title, text;
    };
    const Case cases[] = {
        {"120-character text line", "Title\r\n" + a99 + b21 + "\r\nnext\r\n", "Title",
         a99 + b21 + "\nnext\n"},
        {"98 characters and LF fit", "Title\n" + std::string(98, 'c') + "\n", "Title",
         std::string(98, 'c') + "\n"},
        {"98 characters and CR LF do not", "Title\r\n" + std::string(98, 'c') + "\r\n", "Title",
         std::string(98, 'c') + "\r" + "\n"},
        {"long title", a99 + b21 + "\r\ntext\r\n", a99, b21 + "\ntext\n"},
        {"piece starting with a full stop", "Title\n" + a99 + ".5 more\nlost\n", "Title", a99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        help_reset();
        ASSERT_EQ(load("%%\n1,0:1\n%%\n.1\n" + c.screen), HELP_OK);
        ASSERT_EQ(help_read_screen(1), 1);
        EXPECT_EQ(title(), c.title);
        EXPECT_EQ(text(), c.text);
    }
}

TEST_F(HelpFile, ScreenAtTheEndOfTheFile) {
    ASSERT_EQ(load("%%\n1,0:1\n2,0:2\n3,0:3\n%%\n.1\nOne\r\nno line end\r.2\n.3\nThree"), HELP_OK);
    ASSERT_EQ(help_read_screen(1), 1);
    EXPECT_EQ(text(), "no line end\r.2\n");
    EXPECT_EQ(help_read_screen(2), 0); // the header above is inside a line
    ASSERT_EQ(help_read_screen(3), 1);
    EXPECT_EQ(title(), "Three");
    EXPECT_EQ(text(), "");

    help_reset();
    ASSERT_EQ(load("%%\n1,0:1\n2,0:2\n%%\n.1\nOne\n.2\n"), HELP_OK);
    ASSERT_EQ(help_read_screen(1), 1);
    EXPECT_EQ(help_read_screen(2), 0); // a header with no title
    EXPECT_EQ(title(), "One");
}

// Bytes of any value, NUL included, are kept as they come.
TEST_F(HelpFile, NulBytesAreCarried) {
    const std::string file("%%\n1,0:1\n%%\n.1\nTi\0tle\r\nte\0xt\r\n", 30);
    ASSERT_EQ(load(file), HELP_OK);
    ASSERT_EQ(help_read_screen(1), 1);
    EXPECT_EQ(std::memcmp(help_state()->title, "Ti\0tle", 7), 0);
    EXPECT_EQ(std::memcmp(help_state()->text, "te\0xt\n", 7), 0);
}

// A stream that counts what is asked of it, for telling whether the reader
// touches the file at all.
struct CountingFile {
    std::string bytes;
    long pos = 0;
    int calls = 0;
};

ssize_t counting_read(void* cookie, char* buf, std::size_t size) {
    auto* f = static_cast<CountingFile*>(cookie);
    ++f->calls;
    const std::size_t left = f->bytes.size() - static_cast<std::size_t>(f->pos);
    const std::size_t n = size < left ? size : left;
    std::memcpy(buf, f->bytes.data() + f->pos, n);
    f->pos += static_cast<long>(n);
    return static_cast<ssize_t>(n);
}

int counting_seek(void* cookie, off64_t* offset, int whence) {
    auto* f = static_cast<CountingFile*>(cookie);
    ++f->calls;
    const long base = whence == SEEK_SET   ? 0
                      : whence == SEEK_CUR ? f->pos
                                           : static_cast<long>(f->bytes.size());
    const long to = base + static_cast<long>(*offset);
    if (to < 0 || to > static_cast<long>(f->bytes.size())) return -1;
    f->pos = to;
    *offset = to;
    return 0;
}

TEST_F(HelpFile, ScreenInMemoryIsNotReadAgain) {
    CountingFile cf{kExample};
    std::FILE* f = fopencookie(&cf, "r", {counting_read, nullptr, counting_seek, nullptr});
    ASSERT_NE(f, nullptr);
    files_.push_back(f);
    std::setvbuf(f, nullptr, _IONBF, 0); // every byte is a call
    ASSERT_EQ(help_load(f, no_display, 4096, &kHelpPlacement), HELP_OK);
    ASSERT_EQ(help_read_screen(2), 1);
    const int calls = cf.calls;
    EXPECT_EQ(help_read_screen(2), 1);
    EXPECT_EQ(cf.calls, calls);
    ASSERT_EQ(help_read_screen(1), 1);
    EXPECT_GT(cf.calls, calls);
    EXPECT_EQ(title(), "Main menu");
}

// Random files in roughly the shape of a help file, with random lines, line
// ends, long lines and bytes of any value mixed in: whatever they hold, the
// reader stays inside its buffers (checked under the address sanitizer) and
// keeps its strings terminated within them.
TEST_F(HelpFile, ArbitraryBytesStayInsideTheBuffers) {
    std::mt19937 rng(1234);
    auto pick = [&](unsigned n) { return static_cast<int>(rng() % n); };
    auto number = [&] { return std::to_string(pick(12) - 2); };
    auto junk = [&](int n) {
        std::string j;
        for (int i = 0; i < n; ++i)
            j += static_cast<char>(rng());
        return j;
    };
    auto line_end = [&] { return pick(3) == 0 ? std::string("\n") : std::string("\r\n"); };
    auto any_line = [&]() -> std::string {
        switch (pick(8)) {
        case 0:
            return "." + number();
        case 1:
            return ". " + number() + " word";
        case 2:
            return ".!" + junk(pick(5));
        case 3:
            return number() + "," + number() + ":" + number();
        case 4:
            return std::string(static_cast<std::size_t>(pick(250)), 'w');
        case 5:
            return junk(pick(120));
        case 6:
            return "%%";
        default:
            return "text " + number();
        }
    };
    int loads = 0, reads = 0;
    for (int round = 0; round < 400; ++round) {
        std::string file;
        for (int i = pick(3); i > 0; --i)
            file += any_line() + line_end();
        if (pick(10) != 0) file += "%%" + line_end();
        for (int i = pick(6); i > 0; --i)
            file +=
                (pick(4) ? number() + "," + number() + ":" + number() : any_line()) + line_end();
        if (pick(10) != 0) file += "%%" + line_end();
        for (int i = pick(40); i > 0; --i)
            file += any_line() + line_end();
        if (pick(4) == 0) file += any_line(); // no final line end

        help_reset();
        if (load(file, static_cast<std::uint16_t>(pick(300))) != HELP_OK) continue;
        ++loads;
        const HelpState& s = *help_state();
        for (int ask = 0; ask < 12; ++ask) {
            const auto screen = static_cast<std::int16_t>(pick(14) - 2);
            if (help_read_screen(screen) == 1 && screen > 0) ++reads;
            help_lookup(static_cast<std::int16_t>(pick(14) - 2),
                        static_cast<std::int16_t>(pick(14) - 2));
            ASSERT_NE(std::memchr(s.title, '\0', kHelpTitleSize), nullptr);
            ASSERT_NE(std::memchr(s.text, '\0', s.text_limit + 10u), nullptr);
        }
    }
    // The files must reach the reading of screens, not only fail to load.
    EXPECT_GT(loads, 200);
    EXPECT_GT(reads, 300);
}

} // namespace
