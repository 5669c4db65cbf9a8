/*
 * Turns JSON text into a tree of JsonValue and back, refusing bad input with a path, line and
 * column. ReadJson runs a one-use Reader over the text by recursive descent; every byte after a
 * leading byte-order mark is consumed through Advance, so the position stays exact. The first
 * problem throws a Refusal, which unwinds the recursion and is caught in ReadJson, so callers see
 * a bool and never a half-filled value. Numbers stay as their source text until Integer64 converts
 * them, and WriteJson puts that text out again unchanged.
 */
#include "JsonReader.h"

#include <cstdio>
#include <limits>
#include <map>

namespace transpos {
namespace replay {

// Decides by spelling, not by value: 1.0 and 1e3 are no integers here although their values are
// whole.
bool JsonValue::IsInteger() const {
    return type == Type::Number && text.find_first_of(".eE") == std::string::npos;
}

// Leaves out untouched when it returns false, which happens for a non-integer and for a value
// outside int64_t.
bool JsonValue::Integer64(int64_t& out) const {
    if (!IsInteger()) return false;
    const bool negative = text[0] == '-';
    // Magnitudes up to 2^63, so that the most negative value fits too.
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    uint64_t n = 0;
    for (size_t i = negative ? 1 : 0; i < text.size(); ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tests before multiplying, so n never passes limit. For 9223372036854775808 the last step
        // has n = 922337203685477580 and (limit - 8) / 10 = 922337203685477579, so it is refused;
        // with a minus sign limit is one higher, the quotient equals n and the value fits.
        if (n > (limit - digit) / 10) return false;
        n = n * 10 + digit;
    }
    // The negation is done unsigned because 2^63, the magnitude of the lowest value, has no
    // positive int64_t.
    out = negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
    return true;
}

// A linear search returning the first match, or null when the key is absent. The pointer goes into
// members, so it holds only until that vector changes.
const JsonValue* JsonValue::Find(const std::string& key) const {
    for (const auto& m : members)
        if (m.first == key) return &m.second;
    return nullptr;
}

namespace {

// Thrown by Reader and caught in ReadJson; it does not leave this source. The message already
// contains the position, and line and column repeat it as numbers.
struct Refusal {
    std::string message;
    size_t line, column;
};

// A key as a path shows it: bare when it is a plain name, else quoted in brackets.
std::string PathKey(const std::string& key) {
    // An empty key is not plain, so it shows as [""] rather than as nothing. A key with a dot,
    // such as a.b, becomes ["a.b"] and can't be mistaken for two steps of a path.
    bool plain = !key.empty();
    for (unsigned char c : key)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '_' || c == '-' || c >= 0x80);
    if (plain) return key;
    std::string quoted = "[\"";
    for (unsigned char c : key) {
        if (c == '"' || c == '\\') quoted += '\\';
        if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            quoted += esc;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"]";
}

class Reader {
public:
    Reader(const std::string& text, size_t maxDepth, const std::string& topName)
        : m_text(text), m_maxDepth(maxDepth), m_topName(topName) {}

    // Accepts one value of any type, with white space around it and nothing else after it.
    void ReadDocument(JsonValue& out) {
        // Editors on Windows (Notepad among them) start a UTF-8 file with a byte-order mark;
        // it is no part of the text, and the first character after it stands at column 1.
        static const char kBom[] = "\xef\xbb\xbf";
        if (m_text.compare(0, 3, kBom) == 0) m_pos = 3;
        SkipSpace();
        ReadValue(out, 0);
        SkipSpace();
        if (m_pos < m_text.size()) Syntax("text after the end of the JSON value: " + Found());
    }

private:
    // Refuse is for text that breaks a limit of this reader, Syntax for text that breaks the
    // grammar; only the latter puts "not valid JSON" in front. Neither returns, and the code after
    // their calls relies on that.
    [[noreturn]] void Refuse(const std::string& what) { RefuseAt(m_line, m_column, what); }

    // Takes the position as arguments because a repeated key is noticed only after it has been
    // read, while the message must point at its start.
    [[noreturn]] void RefuseAt(size_t line, size_t column, const std::string& what) {
        throw Refusal{
            Path() + " (line " + std::to_string(line) + ", column " + std::to_string(column) + "): " + what,
            line, column};
    }

    [[noreturn]] void Syntax(const std::string& what) {
        throw Refusal{"not valid JSON: " + Where() + what, m_line, m_column};
    }

    std::string Where() {
        return Path() + " (line " + std::to_string(m_line) + ", column " + std::to_string(m_column) + "): ";
    }

    // The path to the value being read; a deep one is shortened in the middle.
    std::string Path() const {
        if (m_path.empty()) return m_topName;
        // Puts a dot before a key but none before a bracketed part or the very first part: items,
        // [2], name gives items[2].name.
        auto join = [&](size_t from, size_t to) {
            std::string s;
            for (size_t i = from; i < to; ++i)
                s += (m_path[i][0] == '[' || (i == 0 && from == 0)) ? m_path[i] : "." + m_path[i];
            return s;
        };
        // With nine parts, the first four and the last three are shown and the two between become
        // " ... ". The tail may begin with a dot from join, which is dropped after that gap.
        if (m_path.size() <= 8) return join(0, m_path.size());
        std::string tail = join(m_path.size() - 3, m_path.size());
        if (tail[0] == '.') tail.erase(0, 1);
        return join(0, 4) + " ... " + tail;
    }

    // What stands at the reading position, as a person reads it.
    std::string Found() const {
        // Only visible ASCII is quoted; a space, a control character or a byte of a longer UTF-8
        // sequence is given in hexadecimal, so the message never carries a broken character.
        if (m_pos >= m_text.size()) return "the end of the text";
        const unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
        if (c > 0x20 && c < 0x7f) return std::string("\"") + static_cast<char>(c) + "\"";
        char hex[16];
        std::snprintf(hex, sizeof hex, "byte 0x%02x", c);
        return hex;
    }

    // CR, LF and CR LF each end one line, as the editors that wrote the file count them.
    void Advance() {
        const unsigned char c = static_cast<unsigned char>(m_text[m_pos++]);
        if (c == '\n' && m_pos >= 2 && m_text[m_pos - 2] == '\r') return;  // the CR began the line
        if (c == '\r' || c == '\n') {
            ++m_line;
            m_column = 1;
        } else if ((c & 0xc0) != 0x80) {
            ++m_column;  // columns count characters, not the bytes of one
        }
    }

    bool At(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }

    void SkipSpace() {
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            Advance();
        }
    }

    // The parameter what is the wording for the message, not the character itself, so it can name
    // alternatives such as a comma or a closing bracket.
    void Expect(char c, const char* what) {
        if (!At(c)) Syntax(std::string("expected ") + what + ", found " + Found());
        Advance();
    }

    // Needs out freshly constructed: ReadText and the containers append to it, and the branch for
    // false sets nothing but the type. The caller has already skipped white space, so the recorded
    // line and column are those of the value's first character.
    void ReadValue(JsonValue& out, size_t depth) {
        out.line = m_line;
        out.column = m_column;
        if (m_pos >= m_text.size()) Syntax("expected a value, found the end of the text");
        const char c = m_text[m_pos];
        if (c == '{' || c == '[') {
            // Only objects and lists count as levels. With a limit of 1, [1] is read and [[1]] is
            // refused at its inner bracket. The limit also bounds the recursion and with it the
            // stack used.
            if (depth + 1 > m_maxDepth)
                Refuse("nested deeper than " + std::to_string(m_maxDepth) + " levels");
            if (c == '{')
                ReadObject(out, depth + 1);
            else
                ReadList(out, depth + 1);
        } else if (c == '"') {
            out.type = JsonValue::Type::Text;
            ReadText(out.text);
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            out.type = JsonValue::Type::Number;
            ReadNumber(out.text);
        } else if (ReadWord("true")) {
            out.type = JsonValue::Type::Boolean;
            out.boolean = true;
        } else if (ReadWord("false")) {
            out.type = JsonValue::Type::Boolean;
        } else if (ReadWord("null")) {
            out.type = JsonValue::Type::Null;
        } else {
            Syntax("expected a value, found " + Found());
        }
    }

    // Consumes nothing unless the whole word matches, so the next word can be tried at the same
    // place. Letters that follow, as in truex, are left for the caller, which refuses them.
    bool ReadWord(const char* word) {
        const std::string w(word);
        if (m_text.compare(m_pos, w.size(), w) != 0) return false;
        for (size_t i = 0; i < w.size(); ++i) Advance();
        return true;
    }

    void ReadObject(JsonValue& out, size_t depth) {
        out.type = JsonValue::Type::Object;
        Advance();  // {
        SkipSpace();
        if (At('}')) {
            Advance();
            return;
        }
        std::map<std::string, std::pair<size_t, size_t>> seen;  // key: where it was first given
        for (;;) {
            SkipSpace();
            const size_t keyLine = m_line, keyColumn = m_column;
            if (!At('"')) Syntax("expected a key in quotes, found " + Found());
            std::string key;
            ReadText(key);
            auto first = seen.emplace(key, std::make_pair(keyLine, keyColumn));
            if (!first.second)
                RefuseAt(keyLine, keyColumn,
                         "key \"" + key + "\" is given twice (first at line " +
                             std::to_string(first.first->second.first) + ", column " +
                             std::to_string(first.first->second.second) + ")");
            SkipSpace();
            Expect(':', "\":\" after a key");
            SkipSpace();
            // The path part must be made before the key is moved into members. It is pushed only
            // now, so a refusal about the key itself names the enclosing object. After a throw it
            // is never popped, which does no harm as the Reader is then discarded.
            m_path.push_back(PathKey(key));
            out.members.emplace_back(std::move(key), JsonValue());
            ReadValue(out.members.back().second, depth);
            m_path.pop_back();
            SkipSpace();
            if (At(',')) {
                Advance();
                // Back at the top a quote is required, so a comma before the closing brace is
                // refused.
                continue;
            }
            Expect('}', "\",\" or \"}\" in an object");
            return;
        }
    }

    void ReadList(JsonValue& out, size_t depth) {
        out.type = JsonValue::Type::List;
        Advance();  // [
        SkipSpace();
        if (At(']')) {
            Advance();
            return;
        }
        for (;;) {
            SkipSpace();
            // The size before the new item is added is its index, counted from 0.
            m_path.push_back("[" + std::to_string(out.items.size()) + "]");
            out.items.emplace_back();
            ReadValue(out.items.back(), depth);
            m_path.pop_back();
            SkipSpace();
            if (At(',')) {
                Advance();
                continue;
            }
            Expect(']', "\",\" or \"]\" in a list");
            return;
        }
    }

    // Checks the grammar only and copies the characters as they stand, so no digits are lost and
    // no range is applied here.
    void ReadNumber(std::string& out) {
        const size_t start = m_pos;
        auto digits = [&]() {
            size_t n = 0;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
                Advance();
                ++n;
            }
            return n;
        };
        if (At('-')) Advance();
        // A leading zero must stand alone: 0, -0 and 0.5 pass, 01 is refused.
        if (At('0')) {
            Advance();
            if (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
                Syntax("a number must not start with 0");
        } else if (digits() == 0) {
            Syntax("expected a digit, found " + Found());
        }
        if (At('.')) {
            Advance();
            if (digits() == 0) Syntax("expected a digit after \".\", found " + Found());
        }
        if (At('e') || At('E')) {
            Advance();
            if (At('+') || At('-')) Advance();
            if (digits() == 0) Syntax("expected a digit in the exponent, found " + Found());
        }
        out.assign(m_text, start, m_pos - start);
    }

    // Reads exactly four digits, in either case. At the end of the text c is a NUL, which matches
    // no digit range and so ends in the refusal.
    unsigned ReadHex4() {
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_pos < m_text.size() ? m_text[m_pos] : '\0';
            unsigned d;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else
                Syntax("expected four hexadecimal digits after \\u, found " + Found());
            v = v * 16 + d;
            Advance();
        }
        return v;
    }

    // Expects a code point up to 0x10ffff that is no surrogate, which ReadText makes sure of.
    // Example: 0x20ac takes the three-byte branch and gives e2 82 ac.
    static void AppendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }

    // One well-formed UTF-8 sequence copied to out, or a refusal.
    void CopyUtf8(std::string& out) {
        const unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
        size_t length = 0;
        unsigned cp = 0, min = 0;
        // Bytes that can't begin a sequence, such as 0x80 to 0xc1 and 0xf5 upwards, leave length
        // at 0 and are refused below. min is the smallest code point that needs this length.
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2, cp = c & 0x1f, min = 0x80;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3, cp = c & 0x0f, min = 0x800;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4, cp = c & 0x07, min = 0x10000;
        }
        bool ok = length > 0 && m_pos + length <= m_text.size();
        for (size_t i = 1; ok && i < length; ++i) {
            const unsigned char b = static_cast<unsigned char>(m_text[m_pos + i]);
            ok = (b & 0xc0) == 0x80;
            cp = (cp << 6) | (b & 0x3f);
        }
        // The min test catches overlong forms: e0 80 80 has the right shape but decodes to 0,
        // below 0x800. Encoded surrogates such as ed a0 80 (0xd800) are refused too. Nothing has
        // been appended yet, and the position still points at the first byte.
        if (!ok || cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            Syntax("a text that is not UTF-8: " + Found());
        out.append(m_text, m_pos, length);
        for (size_t i = 0; i < length; ++i) Advance();
    }

    // Starts on the opening quote and ends after the closing one, appending the decoded text to
    // out. Used for keys and values alike.
    void ReadText(std::string& out) {
        Advance();  // "
        for (;;) {
            if (m_pos >= m_text.size()) Syntax("a text without its closing quote");
            const unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == '"') {
                Advance();
                return;
            }
            if (c < 0x20) Syntax("a control character inside a text: " + Found() + " (write it as \\u00XX)");
            if (c >= 0x80) {
                CopyUtf8(out);
                continue;
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                Advance();
                continue;
            }
            Advance();
            const char e = m_pos < m_text.size() ? m_text[m_pos] : '\0';
            // The two arrays run in parallel: the character after the backslash is looked up in
            // kFrom and the one at the same index in kTo is stored.
            static const char kFrom[] = "\"\\/bfnrt";
            static const char kTo[] = "\"\\/\b\f\n\r\t";
            bool simple = false;
            for (size_t i = 0; kFrom[i] && !simple; ++i) {
                if (e == kFrom[i]) {
                    out += kTo[i];
                    simple = true;
                }
            }
            if (simple) {
                Advance();
                continue;
            }
            if (e != 'u') Syntax("an unknown escape in a text: \\" + Found());
            Advance();
            unsigned cp = ReadHex4();
            if (cp >= 0xdc00 && cp <= 0xdfff) Syntax("a \\u escape of a lone low surrogate");
            // Characters above 0xffff are written as two escapes, and both halves must stand
            // directly next to each other.
            if (cp >= 0xd800 && cp <= 0xdbff) {
                if (!At('\\') || m_pos + 1 >= m_text.size() || m_text[m_pos + 1] != 'u')
                    Syntax("a \\u escape of a high surrogate without its low one");
                Advance();
                Advance();
                const unsigned low = ReadHex4();
                if (low < 0xdc00 || low > 0xdfff)
                    Syntax("a \\u escape of a high surrogate without its low one");
                // Each half carries ten bits. For d83d de00: 0x10000 + (0x3d << 10) + 0x200 =
                // 0x1f600.
                cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
            }
            AppendUtf8(out, cp);
        }
    }

    // A reference, not a copy, so the text must outlive the Reader and stay unchanged while it
    // reads.
    const std::string& m_text;
    const size_t m_maxDepth;
    const std::string m_topName;
    size_t m_pos = 0, m_line = 1, m_column = 1;
    // The keys and indexes from the top down to the value being read, each in the form Path shows;
    // empty at the top, where topName stands instead.
    std::vector<std::string> m_path;
};

void WriteText(const std::string& s, std::string& out) {
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// Writes without white space and keeps members in their stored order. A number's text goes out
// unchecked, so a value built by hand must hold a valid JSON number there.
void Write(const JsonValue& v, std::string& out) {
    switch (v.type) {
        case JsonValue::Type::Null:
            out += "null";
            break;
        case JsonValue::Type::Boolean:
            out += v.boolean ? "true" : "false";
            break;
        case JsonValue::Type::Number:
            out += v.text;
            break;
        case JsonValue::Type::Text:
            WriteText(v.text, out);
            break;
        case JsonValue::Type::List:
            out += '[';
            for (size_t i = 0; i < v.items.size(); ++i) {
                if (i) out += ',';
                Write(v.items[i], out);
            }
            out += ']';
            break;
        case JsonValue::Type::Object:
            out += '{';
            for (size_t i = 0; i < v.members.size(); ++i) {
                if (i) out += ',';
                WriteText(v.members[i].first, out);
                out += ':';
                Write(v.members[i].second, out);
            }
            out += '}';
            break;
    }
}

}  // namespace

// Both outputs are reset first, so nothing of an earlier call remains; utf8 must therefore not be
// a string held inside out. Only a Refusal becomes a false return; other exceptions, such as a
// failed allocation, pass through.
bool ReadJson(const std::string& utf8, JsonValue& out, JsonRefusal& refusal, const std::string& topName,
              size_t maxDepth) {
    out = JsonValue();
    refusal = JsonRefusal();
    try {
        Reader(utf8, maxDepth, topName).ReadDocument(out);
    } catch (const Refusal& r) {
        refusal.text = r.message;
        refusal.line = r.line;
        refusal.column = r.column;
        // Drops what was read before the problem, so that a caller can't take part of a document
        // for the whole.
        out = JsonValue();
        return false;
    }
    return true;
}

// For callers that need only the message. error is overwritten on success as well.
bool ReadJson(const std::string& utf8, JsonValue& out, std::string& error, const std::string& topName,
              size_t maxDepth) {
    JsonRefusal refusal;
    const bool ok = ReadJson(utf8, out, refusal, topName, maxDepth);
    error = refusal.text;
    return ok;
}

std::string WriteJson(const JsonValue& value) {
    std::string out;
    Write(value, out);
    return out;
}

}  // namespace replay
}  // namespace transpos
