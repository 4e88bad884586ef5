/*
 * Reads a saved-state block into an XML element without handing unchecked bytes to a general
 * parser. parseBlock() checks the header, the byte count and whatever follows the text, then gives
 * the text to Reader, which accepts a small XML subset: one root with attributes and a single
 * level of childless elements. Anything outside that subset or over a size limit yields null, not
 * a partial result. The two number readers apply the same strictness to texts, and leave their
 * output untouched when they refuse one.
 */
#include "Processor/StateBlock.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace vorlen::state
{
namespace
{
constexpr char declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit (char c) { return c >= '0' && c <= '9'; }
bool isHex (char c) { return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only ASCII letters and the underscore may start a name; a colon is not accepted, so prefixed
// names are refused.
bool isNameStart (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar (char c) { return isNameStart (c) || isDigit (c) || c == '.' || c == '-'; }

// Expects a code point reference() has already checked. For example, 0xE9 takes the two-byte
// branch and becomes C3 A9.
void appendUtf8 (std::string& out, uint32_t cp)
{
    if (cp < 0x80)
    {
        out += (char) cp;
    }
    else if (cp < 0x800)
    {
        out += (char) (0xC0 | (cp >> 6));
        out += (char) (0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        out += (char) (0xE0 | (cp >> 12));
        out += (char) (0x80 | ((cp >> 6) & 0x3F));
        out += (char) (0x80 | (cp & 0x3F));
    }
    else
    {
        out += (char) (0xF0 | (cp >> 18));
        out += (char) (0x80 | ((cp >> 12) & 0x3F));
        out += (char) (0x80 | ((cp >> 6) & 0x3F));
        out += (char) (0x80 | (cp & 0x3F));
    }
}

// A recursive-descent reader over [pos, end) that never looks past end.
class Reader
{
public:
    Reader (const char* begin, const char* endIn) : pos (begin), end (endIn) {}

    // The declaration may be missing, but if present it must match exactly: any other one reaches
    // element(), where the question mark is not a name. Only white space may follow the root.
    std::unique_ptr<juce::XmlElement> document()
    {
        skipSpace();
        if (startsWith (declaration))
            pos += sizeof (declaration) - 1;
        skipSpace();

        std::string rootName;
        auto root = element (rootName, true);
        if (root == nullptr)
            return nullptr;

        skipSpace();
        return pos == end ? std::move (root) : nullptr;
    }

private:
    const char* pos;
    const char* end;

    // The length is compared first, so memcmp never reads beyond end.
    bool startsWith (const char* s) const
    {
        const auto n = std::strlen (s);
        return (size_t) (end - pos) >= n && std::memcmp (pos, s, n) == 0;
    }

    bool consume (char c)
    {
        if (pos < end && *pos == c)
        {
            ++pos;
            return true;
        }
        return false;
    }

    // Tells whether anything was skipped; element() uses that to require space before each
    // attribute.
    bool skipSpace()
    {
        const auto start = pos;
        while (pos < end && isSpace (*pos))
            ++pos;
        return pos != start;
    }

    // A name of exactly maxNameLength characters passes; one more fails.
    bool name (std::string& out)
    {
        if (pos >= end || ! isNameStart (*pos))
            return false;
        const auto start = pos;
        while (pos < end && isNameChar (*pos))
            if (++pos - start > maxNameLength)
                return false;
        out.assign (start, pos);
        return true;
    }

    // One character reference after '&': the writer's four named ones, &apos;,
    // and numeric ones for any character that can live in a text.
    bool reference (std::string& out)
    {
        static const struct { const char* text; char c; } named[] = {
            { "amp;", '&' }, { "lt;", '<' }, { "gt;", '>' }, { "quot;", '"' }, { "apos;", '\'' }
        };
        // Each entry includes its semicolon, so a match takes in the whole reference.
        for (auto& n : named)
        {
            if (startsWith (n.text))
            {
                pos += std::strlen (n.text);
                out += n.c;
                return true;
            }
        }

        if (! consume ('#'))
            return false;
        const bool hex = consume ('x');
        uint32_t cp = 0;
        int digits = 0;
        while (pos < end && (hex ? isHex (*pos) : isDigit (*pos)))
        {
            // The digit limits keep the sum within 32 bits: at most 0xFFFFFF in hex or 9999999 in
            // decimal. Leading zeros count as digits too.
            if (++digits > (hex ? 6 : 7))
                return false;
            const char c = *pos++;
            // Setting bit 0x20 turns an upper-case letter into lower case, so both F and f give
            // 15.
            const uint32_t d = isDigit (c) ? (uint32_t) (c - '0') : (uint32_t) ((c | 0x20) - 'a' + 10);
            cp = cp * (hex ? 16u : 10u) + d;
        }
        if (digits == 0 || ! consume (';'))
            return false;
        // Zero would end a C string early, and surrogates or values over 0x10FFFF are not
        // characters.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        appendUtf8 (out, cp);
        return true;
    }

    // Appends the decoded value to out and fails if the text ends before the closing quote.
    bool quotedValue (std::string& out)
    {
        if (! consume ('"'))
            return false;
        while (pos < end)
        {
            const char c = *pos++;
            if (c == '"')
                return true;
            if (c == '&')
            {
                if (! reference (out))
                    return false;
            }
            else if (c < 0x20 || c > 0x7E || c == '<')
            {
                // Characters outside printable ASCII must come as numeric references. Where char
                // is signed, bytes from 0x80 up are negative and fail the first test; where it is
                // unsigned, they fail the second.
                return false;
            }
            else
            {
                out += c;
            }
        }
        return false;
    }

    // Calls itself only for the root's children, with isRoot false, so nesting stops at two levels
    // however the text is built. A child must close itself with a slash, since one that ends in a
    // plain bracket is refused below.
    std::unique_ptr<juce::XmlElement> element (std::string& tag, bool isRoot)
    {
        if (! consume ('<') || ! name (tag))
            return nullptr;

        auto e = std::make_unique<juce::XmlElement> (juce::String (tag));
        std::vector<std::string> seen;

        for (;;)
        {
            const bool spaced = skipSpace();
            if (consume ('/'))
                return consume ('>') ? std::move (e) : nullptr;
            if (consume ('>'))
                break;

            std::string attName, value;
            if (! spaced || ! name (attName))
                return nullptr;
            skipSpace();
            if (! consume ('='))
                return nullptr;
            skipSpace();
            if (! quotedValue (value))
                return nullptr;

            // A repeated attribute is refused because setAttribute would silently replace the
            // first value.
            for (auto& s : seen)
                if (s == attName)
                    return nullptr;
            if ((int) seen.size() >= maxAttributes)
                return nullptr;
            seen.push_back (attName);

            e->setAttribute (juce::Identifier (juce::String (attName)),
                             juce::String::fromUTF8 (value.data(), (int) value.size()));
        }

        // Only the root has content, and its content is child elements.
        if (! isRoot)
            return nullptr;

        int children = 0;
        for (;;)
        {
            skipSpace();
            if (startsWith ("</"))
            {
                pos += 2;
                std::string closing;
                if (! name (closing) || closing != tag)
                    return nullptr;
                skipSpace();
                return consume ('>') ? std::move (e) : nullptr;
            }

            // Counted before the child is read, so exactly maxChildren children still pass.
            if (++children > maxChildren)
                return nullptr;
            std::string childTag;
            auto child = element (childTag, false);
            if (child == nullptr)
                return nullptr;
            // The parent takes ownership of the released child and deletes it with itself.
            e->addChildElement (child.release());
        }
    }
};
// What may follow the text: nothing, its terminating zero and zero padding, or
// the tail the framework's VST3 layer appends to the block (a 64-bit zero, its
// data, the data's 64-bit size and "JUCEPrivateData"). Anything else means the
// block runs on into bytes that are not part of it, as a preset file's chunk
// whose size reaches past its end does.
bool endsCleanly (const unsigned char* body, size_t bodySize, uint32_t count)
{
    // The count reaches the body's end or past it, so no bytes follow the text.
    if (bodySize <= count)
        return true;

    const auto* rest = body + count;
    const size_t restSize = bodySize - count;
    const auto isZero = [] (const unsigned char* p, size_t n) {
        return std::all_of (p, p + n, [] (unsigned char c) { return c == 0; });
    };
    if (rest[0] != 0)
        return false;
    if (isZero (rest, restSize))
        return true;

    static constexpr char marker[] = "JUCEPrivateData";
    constexpr size_t markerSize = sizeof (marker) - 1;
    // After the terminating zero come 8 zero bytes, the data, its 8-byte size and the 15-byte
    // marker, so a tail shorter than 31 bytes cannot be one.
    const auto* tail = rest + 1;
    const size_t tailSize = restSize - 1;
    if (tailSize < 16 + markerSize || std::memcmp (tail + tailSize - markerSize, marker, markerSize) != 0
        || ! isZero (tail, 8))
        return false;
    // The size is little-endian, so its bytes are taken from the highest down. A 51-byte tail must
    // state 20: 51 less 16 less 15.
    uint64_t dataSize = 0;
    for (int i = 7; i >= 0; --i)
        dataSize = (dataSize << 8) | tail[tailSize - markerSize - 8 + (size_t) i];
    return dataSize == tailSize - 16 - markerSize;
}
} // namespace

// The block is four marker bytes, a 32-bit little-endian byte count and then the text. Blocks of 8
// bytes or fewer have no text and give null.
std::unique_ptr<juce::XmlElement> parseBlock (const void* data, size_t sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return nullptr;

    const auto* bytes = static_cast<const unsigned char*> (data);
    if (std::memcmp (bytes, "VC2!", 4) != 0)
        return nullptr;

    // Assembled byte by byte, so the result does not depend on the machine's byte order: 2C 01 00
    // 00 is 300.
    const uint32_t count = (uint32_t) bytes[4] | ((uint32_t) bytes[5] << 8)
                         | ((uint32_t) bytes[6] << 16) | ((uint32_t) bytes[7] << 24);
    // The framework reads the count as a signed int and takes the lesser of
    // it and the bytes that follow; the text ends at the first zero byte.
    if (count == 0 || count > 0x7FFFFFFFu)
        return nullptr;

    if (! endsCleanly (bytes + 8, sizeInBytes - 8, count))
        return nullptr;

    // The count may claim more than is there, so the lesser length bounds the search for the zero
    // byte.
    size_t length = std::min ((size_t) count, sizeInBytes - 8);
    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    if (const void* zero = std::memchr (text, 0, length))
        length = (size_t) (static_cast<const char*> (zero) - text);

    if (length == 0 || length > maxTextBytes)
        return nullptr;

    return Reader (text, text + length).document();
}

// Checks the whole text against a plain decimal grammar before converting it. "-0.5" and "1e-3"
// pass; "+1", ".5", "5." and "nan" do not.
bool readFiniteValue (const juce::String& text, float& value)
{
    const auto* s = text.toRawUTF8();
    const auto n = std::strlen (s);
    if (n == 0 || n > (size_t) maxNumberLength)
        return false;

    size_t i = 0;
    if (s[i] == '-')
        ++i;

    size_t digits = 0;
    // The terminating zero is not a digit, so these loops stop at the end of the text without
    // testing i against n.
    while (isDigit (s[i])) { ++i; ++digits; }
    if (digits == 0)
        return false;

    if (s[i] == '.')
    {
        ++i;
        size_t fraction = 0;
        while (isDigit (s[i])) { ++i; ++fraction; }
        if (fraction == 0)
            return false;
    }

    if (s[i] == 'e' || s[i] == 'E')
    {
        ++i;
        if (s[i] == '-' || s[i] == '+')
            ++i;
        size_t exponent = 0;
        while (isDigit (s[i])) { ++i; ++exponent; }
        if (exponent == 0 || exponent > 3)
            return false;
    }

    if (i != n)
        return false;

    // Within this grammar the framework's reader is well defined; the range
    // check keeps the later conversion to float defined too.
    const double v = text.getDoubleValue();
    // The grammar alone would let 1e39 through, which is finite as a double but too large for a
    // float.
    if (! std::isfinite (v) || std::abs (v) > (double) FLT_MAX)
        return false;

    value = (float) v;
    return true;
}

// Accepts an optional minus and one to nine digits, nothing else: "-007" gives -7, while "+7" and
// "7 " are refused.
bool readInteger (const juce::String& text, int& value)
{
    const auto* s = text.toRawUTF8();
    size_t i = 0;
    const bool negative = s[0] == '-';
    if (negative)
        ++i;

    int result = 0;
    size_t digits = 0;
    while (isDigit (s[i]))
    {
        // Nine digits reach at most 999999999, so neither the sum nor its negation can overflow a
        // 32-bit int.
        if (++digits > 9)
            return false;
        result = result * 10 + (s[i++] - '0');
    }

    if (digits == 0 || s[i] != 0)
        return false;

    value = negative ? -result : result;
    return true;
}
} // namespace vorlen::state
