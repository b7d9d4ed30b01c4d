// The terminal input decoder: byte sequences of the common terminals to BIOS
// keys and mouse events, whole and split across reads.
#include "kit/terminal/input_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kit/keys.h"

namespace kit {
namespace {

// An event as text, so that a mismatch reads plainly: "key 4800",
// "press 0 r4 c10".
std::string describe(const Event& e) {
    char buf[64];
    // Must come before the general key branch: a text event is of type Key too, and would
    // otherwise print as the bare kKeyText code without its bytes.
    if (e.type == Event::Type::Key && e.key == kKeyText) {
        std::string out = "text";
        for (int i = 0; i < e.text_len; ++i) {
            // The cast keeps bytes from 0x80 up to two digits. Where char is signed, 0xC3 would
            // reach the conversion as a negative int and print as ffffffc3.
            std::snprintf(buf, sizeof buf, " %02x", static_cast<unsigned char>(e.text[i]));
            out += buf;
        }
        return out;
    }
    if (e.type == Event::Type::Key) {
        std::snprintf(buf, sizeof buf, "key %04X", static_cast<unsigned>(e.key));
    } else {
        const char* action = e.mouse.action == MouseAction::Press  ? "press"
                             : e.mouse.action == MouseAction::Drag ? "drag"
                                                                   : "release";
        std::snprintf(buf, sizeof buf, "%s %d r%d c%d", action, e.mouse.button, e.mouse.row,
                      e.mouse.col);
    }
    return buf;
}

// Expected events go through the same describe as decoded ones, so both sides of a comparison are
// plain strings.
std::string key(int k) {
    return describe(key_event(k));
}

std::string text(std::string_view bytes) {
    return describe(text_event(bytes));
}

// Everything the parser gives for the bytes, with the escape delay running
// out once all of them are in.
std::vector<std::string> decode_all(InputParser& p, const std::string& bytes, bool split) {
    std::vector<std::string> out;
    Event e;
    // Split mode drains the parser after each byte. The parser then has to carry a half-read
    // sequence from one feed to the next, and an event given too early shows up as a wrong entry
    // in the list.
    if (split) {
        for (char c : bytes) {
            p.feed(std::string_view(&c, 1));
            while (p.next(e))
                out.push_back(describe(e));
        }
    } else {
        p.feed(bytes);
        while (p.next(e))
            out.push_back(describe(e));
    }
    // Settles what is still undecided: a lone ESC becomes the Esc key, and an unfinished sequence
    // such as ESC [ 1 ; 5 is dropped. expire returns no event itself, hence the second drain.
    p.expire();
    while (p.next(e))
        out.push_back(describe(e));
    return out;
}

struct Case {
    const char* name;
    // A std::string rather than a char pointer, so that a case can hold a zero byte; such a case
    // must give its length, as the one with control characters does.
    std::string bytes;
    std::vector<std::string> events;
};

// A plain character is expected as its BIOS code, scan code in the high byte and ASCII in the low
// one: a is 0x1E61, from 0x1E and 0x61. Many cases with dropped input end in a plain letter such
// as q (0x1071) or x (0x2D78), which proves that the parser stopped dropping at the right byte and
// decodes the next one normally.
const std::vector<Case>& key_cases() {
    static const std::vector<Case> cases = {
        {"printable", "aZ ~", {key(0x1E61), key(0x2C5A), key(0x3920), key(0x297E)}},
        {"enter cr and lf", "\r\n", {key(kKeyEnter), key(kKeyEnter)}},
        {"tab", "\t", {key(kKeyTab)}},
        {"backspace del and bs", "\x7f\x08", {key(kKeyBackspace), key(kKeyBackspace)}},
        {"ctrl with a letter",
         "\x01\x05\x0b\x15\x17\x0c\x03",
         {key(kKeyCtrlA), key(kKeyCtrlE), key(kKeyCtrlK), key(kKeyCtrlU), key(kKeyCtrlW),
          key(kKeyCtrlL), key(kKeyCtrlC)}},
        {"control chars without key dropped", std::string("\x1c\x00\x1fq", 4), {key(0x1071)}},
        {"csi arrows",
         "\x1b[A\x1b[B\x1b[C\x1b[D",
         {key(kKeyUp), key(kKeyDown), key(kKeyRight), key(kKeyLeft)}},
        {"ss3 arrows",
         "\x1bOA\x1bOB\x1bOC\x1bOD",
         {key(kKeyUp), key(kKeyDown), key(kKeyRight), key(kKeyLeft)}},
        {"home forms",
         "\x1b[H\x1bOH\x1b[1~\x1b[7~",
         {key(kKeyHome), key(kKeyHome), key(kKeyHome), key(kKeyHome)}},
        {"end forms",
         "\x1b[F\x1bOF\x1b[4~\x1b[8~",
         {key(kKeyEnd), key(kKeyEnd), key(kKeyEnd), key(kKeyEnd)}},
        {"page keys", "\x1b[5~\x1b[6~", {key(kKeyPgUp), key(kKeyPgDn)}},
        {"insert delete", "\x1b[2~\x1b[3~", {key(kKeyInsert), key(kKeyDelete)}},
        {"f1 forms",
         "\x1bOP\x1b[11~\x1b[[A\x1b[1;2P\x1b[P",
         {key(kKeyF1), key(kKeyF1), key(kKeyF1), key(kKeyF1), key(kKeyF1)}},
        {"other function keys ignored", "\x1bOQ\x1b[15~\x1b[[B\x1b[24~x", {key(0x2D78)}},
        {"shift tab", "\x1b[Z", {key(kKeyShiftTab)}},
        {"ctrl arrows xterm", "\x1b[1;5D\x1b[1;5C", {key(kKeyCtrlLeft), key(kKeyCtrlRight)}},
        {"ctrl arrows old xterm and rxvt",
         "\x1bO5D\x1bO5C\x1bOd\x1bOc",
         {key(kKeyCtrlLeft), key(kKeyCtrlRight), key(kKeyCtrlLeft), key(kKeyCtrlRight)}},
        {"ctrl shift arrow is ctrl arrow", "\x1b[1;6C", {key(kKeyCtrlRight)}},
        {"ctrl home end",
         "\x1b[1;5H\x1b[1;5F\x1b[7^\x1b[8^",
         {key(kKeyCtrlHome), key(kKeyCtrlEnd), key(kKeyCtrlHome), key(kKeyCtrlEnd)}},
        {"other modifiers give the plain key",
         "\x1b[1;2A\x1b[1;3B\x1b[1;2C\x1b[1;3D\x1b[1;2H\x1b[3;5~\x1b[5;2~\x1b[a\x1b[2$",
         {key(kKeyUp), key(kKeyDown), key(kKeyRight), key(kKeyLeft), key(kKeyHome), key(kKeyDelete),
          key(kKeyPgUp), key(kKeyUp), key(kKeyInsert)}},
        {"keypad application mode",
         "\x1bOM\x1bOp\x1bOk",
         {key(kKeyEnter), key(0x0B30), key(0x0D2B)}},
        {"unknown sequences dropped whole",
         "\x1b[?1;2c\x1b[200~\x1b[>0;95;0c\x1b[I\x1b[1 q\x1bO\x1cx",
         {key(0x2D78)}},
        {"utf-8 characters as text with their bytes",
         "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"
         "b",
         {key(0x1E61), text("\xc3\xa9"), text("\xe2\x82\xac"), text("\xf0\x9f\x98\x80"),
          key(0x3062)}},
        {"invalid utf-8 dropped byte by byte", "\x80\xff\xc3z", {key(0x2C7A)}},
        {"lone esc", "\x1b", {key(kKeyEsc)}},
        // Esc with more in time is Alt with a key, which is none of the kit's.
        {"alt with a letter ignored", "\x1bxq", {key(0x1071)}},
        {"alt with esc ignored", "\x1b\x1b", {}},
        {"alt with an arrow or a character ignored", "\x1b\x1b[A\x1b\xc3\xa9q", {key(0x1071)}},
        {"alt with a dropped sequence takes only it", "\x1b\x1b[9999zq", {key(0x1071)}},
        {"esc before a mouse report is esc", "\x1b\x1b[<0;10;5M", {key(kKeyEsc), "press 0 r4 c9"}},
        {"incomplete sequence dropped at the delay", "\x1b[1;5", {}},
        {"sequence broken by esc", "\x1b[1\x1b[A", {key(kKeyUp)}},
        {"overlong sequence skipped to its end",
         "\x1b[" + std::string(200, '1') + "Aq",
         {key(0x1071)}},
    };
    return cases;
}

TEST(InputParser, DecodesKeysWholeAndByteByByte) {
    for (const auto& c : key_cases()) {
        for (bool split : {false, true}) {
            // A new parser for each run, so that no pending bytes of one case or mode reach the
            // next.
            InputParser p;
            EXPECT_EQ(decode_all(p, c.bytes, split), c.events)
                << c.name << (split ? " (one byte per read)" : "");
        }
    }
}

TEST(InputParser, DecodesMouse) {
    // SGR reports give button, column and row in decimal, counted from 1, while events count from
    // 0: "0;10;5" is row 4, column 9. X10 reports use one byte for each value, raised by 32: 0x2b
    // is 43, less 32 gives 11, so column 10. In the button value 32 marks a drag and 64 the wheel,
    // which comes out as a key. A very long number stops at 100000, hence column 99999.
    const std::vector<Case> cases = {
        {"sgr press release", "\x1b[<0;10;5M\x1b[<0;10;5m", {"press 0 r4 c9", "release 0 r4 c9"}},
        {"sgr right and middle",
         "\x1b[<2;1;1M\x1b[<1;80;25M",
         {"press 2 r0 c0", "press 1 r24 c79"}},
        {"sgr drag", "\x1b[<32;11;6M", {"drag 0 r5 c10"}},
        {"sgr modifiers ignored", "\x1b[<16;3;4M", {"press 0 r3 c2"}},
        {"sgr beyond column 223",
         "\x1b[<0;300;40M\x1b[<0;300;40m",
         {"press 0 r39 c299", "release 0 r39 c299"}},
        {"sgr wheel up and down", "\x1b[<64;5;5M\x1b[<65;5;5M", {key(kWheelUp), key(kWheelDown)}},
        {"sideways wheel, wheel release and hover ignored",
         "\x1b[<66;5;5M\x1b[<67;5;5M\x1b[<64;5;5m\x1b[<35;5;5M",
         {}},
        {"sgr huge numbers do not overflow", "\x1b[<0;99999999999;1M", {"press 0 r0 c99999"}},
        {"sgr short dropped", "\x1b[<0;5Mq", {key(0x1071)}},
        {"x10 press release",
         "\x1b[M\x22\x2b\x26\x1b[M\x23\x2b\x26",
         {"press 2 r5 c10", "release 2 r5 c10"}},
        {"x10 far column", "\x1b[M\x20\xff\x21", {"press 0 r0 c222"}},
        {"x10 drag and wheel",
         "\x1b[M\x40\x30\x30\x1b[M\x60\x30\x30\x1b[M\x61\x30\x30",
         {"drag 0 r15 c15", key(kWheelUp), key(kWheelDown)}},
    };
    for (const auto& c : cases) {
        // One byte per read matters for X10 reports, whose last three bytes are raw values: 0x30
        // would be the character 0 if the parser lost its place in the report.
        for (bool split : {false, true}) {
            // An X10 release (0x23) does not say which button went up, yet "release 2" is expected
            // after a press of button 2. The parser must remember the press, so a shared one would
            // carry that over between runs.
            InputParser p;
            EXPECT_EQ(decode_all(p, c.bytes, split), c.events)
                << c.name << (split ? " (one byte per read)" : "");
        }
    }
}

TEST(InputParser, EscWaitsForTheDelay) {
    InputParser p;
    Event e;
    p.feed("\x1b");
    EXPECT_FALSE(p.next(e));
    // waiting tells the caller that bytes are held back and that the escape delay has to run.
    EXPECT_TRUE(p.waiting());
    // The rest of a sequence that comes in time completes it.
    p.feed("[");
    // ESC [ is still only the start of a sequence, so nothing may come out yet.
    EXPECT_FALSE(p.next(e));
    p.feed("B");
    ASSERT_TRUE(p.next(e));
    EXPECT_EQ(describe(e), key(kKeyDown));
    EXPECT_FALSE(p.waiting());

    p.feed("\x1b");
    EXPECT_FALSE(p.next(e));
    // Stands for the delay running out. The held ESC is then handed over by the following next,
    // not by expire.
    p.expire();
    ASSERT_TRUE(p.next(e));
    EXPECT_EQ(describe(e), key(kKeyEsc));
    EXPECT_FALSE(p.waiting());
    // The delay applies to the bytes it was for: a later ESC waits again.
    p.feed("\x1b");
    EXPECT_FALSE(p.next(e));
    EXPECT_TRUE(p.waiting());
}

TEST(InputParser, UtfEightWaitsForItsBytes) {
    InputParser p;
    Event e;
    // The first two bytes of a three-byte character: 0xE2 announces three, so the parser must hold
    // these rather than drop them as invalid.
    p.feed("\xe2\x82");
    EXPECT_FALSE(p.next(e));
    // The literal is broken because a is a hex digit: written together, "\xaca" would be read as
    // one escape. This one read completes the character and brings another key, so next has to
    // give two events.
    p.feed("\xac"
           "a");
    ASSERT_TRUE(p.next(e));
    EXPECT_EQ(describe(e), text("\xe2\x82\xac"));
    ASSERT_TRUE(p.next(e));
    EXPECT_EQ(describe(e), key(0x1E61));
}

TEST(InputParser, EightBitBytesAreCharactersOneByOneOutsideUtfEight) {
    // With false, bytes are not taken as UTF-8. In the default mode 0xE9 would be the lead byte of
    // a three-byte character, which "ab" cannot continue.
    InputParser p(false);
    // A Latin-1 e acute, then two ASCII letters.
    EXPECT_EQ(decode_all(p,
                         "\xe9"
                         "ab",
                         false),
              (std::vector<std::string>{text("\xe9"), key(0x1E61), key(0x3062)}));
}

TEST(InputParser, EscAloneUntilTheDelayIsEscWithMoreInTimeAlt) {
    // Esc, the delay runs out, then a letter: Esc and the letter.
    InputParser p;
    Event e;
    p.feed("\x1b");
    EXPECT_FALSE(p.next(e));
    p.expire();
    ASSERT_TRUE(p.next(e));
    EXPECT_EQ(describe(e), key(kKeyEsc));
    // The ESC has already been given out as a key, so this k stands alone and is not taken as
    // Alt-K.
    p.feed("k");
    ASSERT_TRUE(p.next(e));
    EXPECT_EQ(describe(e), key(0x256B));
    // Esc and the letter before the delay ran out: Alt-K, nothing.
    p.feed("\x1b");
    EXPECT_FALSE(p.next(e));
    p.feed("k");
    EXPECT_FALSE(p.next(e));
    // Not waiting means that both bytes were consumed as Alt-K; a parser still holding the ESC
    // would also have given no event above.
    EXPECT_FALSE(p.waiting());
}

TEST(InputParser, AddedSequencesComeFirst) {
    InputParser p;
    p.add_sequence("\x1b[1~", kKeyInsert); // a terminal where 1~ is not Home
    p.add_sequence("\x1b"
                   "5",
                   kKeyPgUp);           // outside the common forms
    p.add_sequence("\x7f", kKeyDelete); // not an escape sequence: not taken
    p.add_sequence("\x1b", kKeyDelete); // too short: not taken
    // Only the accepted additions change anything: 0x7f is still Backspace in spite of the entry
    // for it, and ESC [ 4 ~ still decodes as End.
    EXPECT_EQ(decode_all(p,
                         "\x1b[1~\x1b"
                         "5\x7f\x1b[4~",
                         false),
              (std::vector<std::string>{key(kKeyInsert), key(kKeyPgUp), key(kKeyBackspace),
                                        key(kKeyEnd)}));
    InputParser q;
    q.add_sequence("\x1b[1~", kKeyInsert);
    // Split across reads, the added sequence shares its start with the built-in ones. The parser
    // has to hold the partial match until the ~ arrives, and ESC [ A afterwards must still be Up.
    EXPECT_EQ(decode_all(q, "\x1b[1~\x1b[A", true),
              (std::vector<std::string>{key(kKeyInsert), key(kKeyUp)}));
}

// 100 ms unless ESCDELAY is a number: the bytes of an arrow key that an
// ssh link spaces 40 ms apart stay one key.
TEST(InputParser, EscapeDelayFromEnvironment) {
    EXPECT_EQ(escape_delay_ms(nullptr), 100);
    EXPECT_EQ(escape_delay_ms(""), 100);
    // Zero is a valid setting, not a failed conversion, so it must not turn into the default of
    // 100.
    EXPECT_EQ(escape_delay_ms("0"), 0);
    EXPECT_EQ(escape_delay_ms("25"), 25);
    EXPECT_EQ(escape_delay_ms("300"), 300);
    // The whole string has to be a number: the leading 10 is not used, and the default applies.
    EXPECT_EQ(escape_delay_ms("10ms"), 100);
    EXPECT_EQ(escape_delay_ms("-5"), 100);
    // Too large even for 64 bits; the result is the default, not the largest value that fits.
    EXPECT_EQ(escape_delay_ms("99999999999999999999"), 100);
}

// Invalid UTF-8 is dropped byte by byte: no such form reaches a field as
// one character, and what follows it is decoded as ever.
TEST(InputParser, InvalidUtfEightIsDroppedByteByByte) {
    const std::vector<Case> cases = {
        {"overlong slash",
         "\xe0\x80\xaf"
         "a",
         {key(0x1E61)}},
        {"overlong nul and slash in two bytes",
         "\xc0\x80\xc1\xaf"
         "a",
         {key(0x1E61)}},
        {"overlong in four bytes",
         "\xf0\x80\x80\xaf"
         "a",
         {key(0x1E61)}},
        {"surrogates",
         "\xed\xa0\x80\xed\xbf\xbf"
         "a",
         {key(0x1E61)}},
        {"above U+10FFFF",
         "\xf4\x90\x80\x80\xf5\x80\x80\x80"
         "a",
         {key(0x1E61)}},
        {"the edges that are characters",
         "\xe0\xa0\x80\xed\x9f\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
         {text("\xe0\xa0\x80"), text("\xed\x9f\xbf"), text("\xf0\x90\x80\x80"),
          text("\xf4\x8f\xbf\xbf")}},
        {"a lead cut short by a character", "\xe2\x82\xc3\xa9", {text("\xc3\xa9")}},
        {"a lead cut short by a key",
         "\xf0\x9f"
         "a",
         {key(0x1E61)}},
    };
    for (const auto& c : cases) {
        for (bool split : {false, true}) {
            InputParser p;
            EXPECT_EQ(decode_all(p, c.bytes, split), c.events)
                << c.name << (split ? " (one byte per read)" : "");
        }
    }
}

// Every way of splitting the bytes into two reads gives what one read does.
std::vector<std::string> split_once(const std::string& bytes, std::size_t at) {
    InputParser p;
    std::vector<std::string> out;
    Event e;
    p.feed(std::string_view(bytes).substr(0, at));
    while (p.next(e))
        out.push_back(describe(e));
    p.feed(std::string_view(bytes).substr(at));
    while (p.next(e))
        out.push_back(describe(e));
    p.expire();
    while (p.next(e))
        out.push_back(describe(e));
    return out;
}

// Control sequences longer than any key's (over 64 bytes), with what can
// stand in them or break them off: the same keys whole, one byte a read,
// and split in two at every place.
TEST(InputParser, LongSequencesGiveTheSameKeysHoweverSplit) {
    const std::string ones(70, '1');
    const std::vector<Case> cases = {
        {"params then a final byte", "\x1b[" + ones + "Aq", {key(0x1071)}},
        {"params, intermediates, final", "\x1b[" + ones + " !Aq", {key(0x1071)}},
        {"params, an intermediate, then a digit breaks it off",
         "\x1b[" + ones + " 2q",
         {key(0x0332), key(0x1071)}},
        {"params and a control character", "\x1b[" + ones + "\r", {key(kKeyEnter)}},
        {"params and a colon, which is one", "\x1b[" + ones + ":;<=>?Aq", {key(0x1071)}},
        {"ss3 digits then a final byte", "\x1bO" + ones + "Pq", {key(0x1071)}},
        {"ss3 digits then a space and a colon",
         "\x1bO" + ones + " :q",
         {key(0x3920), key(0x273A), key(0x1071)}},
        {"params ended by $", "\x1b[" + ones + "$q", {key(0x1071)}},
        {"a sequence after it", "\x1b[" + ones + "A\x1b[B", {key(kKeyDown)}},
    };
    for (const auto& c : cases) {
        for (bool split : {false, true}) {
            InputParser p;
            EXPECT_EQ(decode_all(p, c.bytes, split), c.events)
                << c.name << (split ? " (one byte per read)" : "");
        }
        for (std::size_t at = 1; at < c.bytes.size(); ++at)
            EXPECT_EQ(split_once(c.bytes, at), c.events) << c.name << ", split at " << at;
    }
}

// The skipping of a sequence too long ends at the escape delay: what is
// typed after it (digits and spaces, which would go on a sequence) is keys.
TEST(InputParser, SkippingEndsAtTheEscapeDelay) {
    InputParser p;
    Event e;
    p.feed("\x1b[" + std::string(70, '1'));
    EXPECT_FALSE(p.next(e));
    EXPECT_TRUE(p.waiting()) << "the rest may follow within the delay";
    p.expire();
    EXPECT_FALSE(p.next(e));
    EXPECT_FALSE(p.waiting());
    p.feed("12 ");
    std::vector<std::string> got;
    while (p.next(e))
        got.push_back(describe(e));
    EXPECT_EQ(got, (std::vector<std::string>{key(0x0231), key(0x0332), key(0x3920)}));
}

// A release names a button of the documented range, 0 to 2: one that names
// none (3) is the release of the button pressed last.
TEST(InputParser, SgrReleaseNamesAButtonInRange) {
    const std::vector<Case> cases = {
        {"release of no button after a right press",
         "\x1b[<2;4;3M\x1b[<3;4;3m",
         {"press 2 r2 c3", "release 2 r2 c3"}},
        {"release of no button before any press", "\x1b[<3;4;3m", {"release 0 r2 c3"}},
        {"release with modifiers",
         "\x1b[<1;4;3M\x1b[<19;4;3m",
         {"press 1 r2 c3", "release 1 r2 c3"}},
    };
    for (const auto& c : cases) {
        InputParser p;
        EXPECT_EQ(decode_all(p, c.bytes, false), c.events) << c.name;
    }
}

} // namespace
} // namespace kit
