// The screen template notation: printf expansion first, then text,
// positions, repetitions, attributes and fields laid out in the inner area.
// A malformed template is a programming error and throws TemplateError; no
// input makes the parser read or write outside its buffers.
#include <cstdio>
#include <string>

#include "kit/sed.h"

namespace kit {

namespace {

constexpr long kMaxRepeat = 1000;   // n times the length of s in @[n,s]
constexpr long kMaxNumber = 100000; // positions and counts beyond this are errors

std::string printable(const char* tmpl) {
    std::string out;
    for (const char* p = tmpl; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

} // namespace

class TemplateParser {
  public:
    TemplateParser(Sed& sed, const char* tmpl, std::initializer_list<Arg> args)
        : sed_(sed), tmpl_(tmpl), args_(args.begin()), args_end_(args.end()) {}

    void parse() {
        expand();
        row_ = sed_.layout_row_;
        col_ = sed_.layout_col_;
        while (pos_ < text_.size())
            step();
        if (args_ != args_end_) fail("more arguments than the template uses");
        sed_.layout_row_ = row_;
        sed_.layout_col_ = col_;
    }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        throw TemplateError("template \"" + printable(tmpl_) + "\": " + what);
    }

    const Arg& next_arg(const char* what) {
        if (args_ == args_end_) fail(std::string("missing argument: ") + what);
        return *args_++;
    }

    // printf expansion: each conversion takes the next argument, which must
    // be of the matching type.
    void expand() {
        for (const char* p = tmpl_; *p != '\0'; ++p) {
            if (*p != '%') {
                text_ += *p;
                continue;
            }
            std::string conv = "%";
            ++p;
            p = conversion_spec(p, conv);
            if (*p == '%')
                text_ += '%';
            else
                convert(*p, conv);
        }
    }

    // The flags, width and precision of a conversion after its '%', added
    // to conv; the argument's size letters are skipped, since its type is
    // known. Points at the conversion's letter.
    const char* conversion_spec(const char* p, std::string& conv) {
        while (*p != '\0' && std::string_view("-+ #0").find(*p) != std::string_view::npos)
            conv += *p++;
        // Width and precision are bounded like a repetition: a larger one
        // is an error, never a huge or failing allocation.
        const auto digits = [&] {
            long n = 0;
            while (*p >= '0' && *p <= '9') {
                n = n * 10 + (*p - '0');
                if (n > kMaxRepeat) fail("a % conversion wider than 1000 characters");
                conv += *p++;
            }
        };
        digits();
        if (*p == '.') {
            conv += *p++;
            digits();
        }
        while (*p == 'h' || *p == 'l' || *p == 'z')
            ++p;
        return p;
    }

    // One conversion, its letter and what came before it in conv, with
    // the next argument.
    void convert(char letter, const std::string& conv) {
        switch (letter) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'c': {
            const Arg& a = next_arg("a number for %");
            if (a.type != Arg::Type::Int) fail("a % conversion needs a number");
            char buf[kMaxRepeat + 64]; // a number at the widest width or precision
            if (letter == 'c') {
                std::snprintf(buf, sizeof buf, (conv + 'c').c_str(), static_cast<int>(a.i));
            } else if (letter == 'd' || letter == 'i') {
                std::snprintf(buf, sizeof buf, (conv + "ll" + letter).c_str(), a.i);
            } else {
                std::snprintf(buf, sizeof buf, (conv + "ll" + letter).c_str(),
                              static_cast<unsigned long long>(a.i));
            }
            text_ += buf;
            return;
        }
        case 's': {
            const Arg& a = next_arg("a string for %s");
            if (a.type != Arg::Type::Str || a.s == nullptr) fail("%s needs a string");
            if (conv == "%") {
                text_ += a.s;
            } else {
                std::string out(std::snprintf(nullptr, 0, (conv + 's').c_str(), a.s), '\0');
                std::snprintf(out.data(), out.size() + 1, (conv + 's').c_str(), a.s);
                text_ += out;
            }
            return;
        }
        default:
            fail("unknown % conversion");
        }
    }

    bool at_end() const { return pos_ >= text_.size(); }
    unsigned char peek() const { return at_end() ? 0 : static_cast<unsigned char>(text_[pos_]); }
    void expect(char c) {
        if (peek() != static_cast<unsigned char>(c))
            fail(std::string("expected '") + c + "' at offset " + std::to_string(pos_));
        ++pos_;
    }

    long number() {
        if (!(peek() >= '0' && peek() <= '9'))
            fail("expected a number at offset " + std::to_string(pos_));
        long n = 0;
        while (peek() >= '0' && peek() <= '9') {
            n = n * 10 + (peek() - '0');
            if (n > kMaxNumber) fail("number too large");
            ++pos_;
        }
        return n;
    }

    // @a[v]: decimal or 0x hexadecimal, 0 for the window colour.
    long attribute() {
        if (peek() == '0' && pos_ + 1 < text_.size() &&
            (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X')) {
            pos_ += 2;
            long v = 0;
            int digits = 0;
            for (;; ++digits) {
                const unsigned char c = peek();
                int d;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                else
                    break;
                v = v * 16 + d;
                if (v > 0xFF) fail("attribute above 0xff");
                ++pos_;
            }
            if (digits == 0) fail("expected hexadecimal digits");
            return v;
        }
        const long v = number();
        if (v > 0xFF) fail("attribute above 255");
        return v;
    }

    // @[n,s]: the text s (everything up to the closing bracket), n times.
    std::string repetition() {
        const long n = number();
        expect(',');
        const std::size_t start = pos_;
        while (!at_end() && peek() != ']')
            ++pos_;
        if (at_end()) fail("@[n,s] without closing bracket");
        std::string s = text_.substr(start, pos_ - start);
        ++pos_;
        if (n * static_cast<long>(s.size()) > kMaxRepeat)
            fail("@[n,s] longer than 1000 characters");
        std::string out;
        for (long i = 0; i < n; ++i)
            out += s;
        return out;
    }

    void put_text(unsigned char c) {
        sed_.text_.push_back({row_, col_, c, attr_});
        ++col_;
    }

    void step() {
        const unsigned char c = peek();
        ++pos_;
        if (c == '\n') {
            ++row_;
            col_ = 0;
            return;
        }
        if (c != '@') {
            put_text(c);
            return;
        }
        const unsigned char cmd = peek();
        ++pos_;
        switch (cmd) {
        case 'p':
            expect('[');
            row_ = static_cast<int>(number());
            expect(',');
            col_ = static_cast<int>(number());
            expect(']');
            return;
        case '[':
            for (unsigned char ch : repetition())
                put_text(ch);
            return;
        case 'a':
            expect('[');
            attr_ = static_cast<std::uint8_t>(attribute());
            expect(']');
            return;
        case ']':
            put_text(']');
            return;
        case 'f':
            field();
            return;
        case 0:
            fail("'@' at the end of the template");
        default:
            fail(std::string("unknown command @") + static_cast<char>(cmd));
        }
    }

    // @f options [content]: a field at the layout position, with its
    // arguments: the variable (if any), the kind and the data values.
    void field() {
        Field f;
        f.row = row_;
        f.col = col_;
        const long data_count = field_options(f);
        expect('[');
        field_content(f);
        field_arguments(f, data_count);
        col_ += f.shown_width();
        sed_.fields_.push_back(std::move(f));
    }

    // The options between @f and '[': {name}, d<n> data values, h<n> the
    // hot letter, w<n> the width. Returns the number of data values.
    long field_options(Field& f) {
        long data_count = 0;
        for (;;) {
            const unsigned char c = peek();
            if (c == '[') return data_count;
            ++pos_;
            if (c == '{') {
                const std::size_t start = pos_;
                while (!at_end() && peek() != '}')
                    ++pos_;
                if (at_end()) fail("field name without closing brace");
                f.name = text_.substr(start, pos_ - start);
                ++pos_;
            } else if (c == 'd') {
                data_count = (peek() >= '0' && peek() <= '9') ? number() : 1;
                if (data_count > 16) fail("too many data values");
            } else if (c == 'h') {
                f.hot = static_cast<int>(number());
            } else if (c == 'w') {
                f.width = static_cast<int>(number());
                if (f.width < 1) fail("field width must be at least 1");
            } else {
                fail("unknown field option or missing '['");
            }
        }
    }

    // The field's text up to its closing bracket: '#' an entry position,
    // @] a bracket, @[n,s] a repetition; then its count of entries.
    void field_content(Field& f) {
        for (;;) {
            if (at_end()) fail("field without closing bracket");
            const unsigned char c = peek();
            ++pos_;
            if (c == ']') break;
            if (c == '#') {
                f.content.push_back(kEntry);
            } else if (c == '@') {
                const unsigned char cmd = peek();
                ++pos_;
                if (cmd == ']') {
                    f.content.push_back(']');
                } else if (cmd == '[') {
                    for (unsigned char ch : repetition())
                        f.content.push_back(ch == '#' ? kEntry : ch);
                } else {
                    fail("only @] and @[n,s] may stand inside a field");
                }
            } else {
                f.content.push_back(c);
            }
        }
        for (int v : f.content)
            f.entries += v == kEntry;
        if (f.hot >= static_cast<int>(f.content.size())) fail("hot letter beyond the field's text");
    }

    // The variable (optional), the kind and data_count data values, checked
    // against what the kind needs.
    void field_arguments(Field& f, long data_count) {
        const Arg* a = &next_arg("the field's kind");
        if (a->type == Arg::Type::Var) {
            f.variable = a->v;
            a = &next_arg("the field's kind");
        }
        if (a->type != Arg::Type::Kind || a->kind == nullptr)
            fail("a field needs its kind after its variable");
        f.kind = a->kind;
        for (long i = 0; i < data_count; ++i) {
            const Arg& d = next_arg("a data value");
            if (d.type != Arg::Type::Str) fail("data values are strings (or nullptr)");
            f.data.push_back(d.s);
        }
        f.record.assign(static_cast<std::size_t>(f.entries) + 1, '\0');
        const std::size_t need = f.kind->var_size ? f.kind->var_size(f) : 0;
        if (need > 0 && f.variable.ptr == nullptr) fail("this field kind needs a variable");
        if (f.variable.ptr != nullptr && f.variable.size < need)
            fail("the field's variable is too small");
    }

    Sed& sed_;
    const char* tmpl_;
    const Arg* args_;
    const Arg* args_end_;
    std::string text_;
    std::size_t pos_ = 0;
    int row_ = 0, col_ = 0;
    std::uint8_t attr_ = 0;
};

void Sed::add_template(const char* tmpl, std::initializer_list<Arg> args) {
    if (tmpl == nullptr) throw TemplateError("template: null");
    TemplateParser(*this, tmpl, args).parse();
}

} // namespace kit
