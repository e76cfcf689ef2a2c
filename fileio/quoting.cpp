/*
 * Escapes file names for output to a terminal. Escaped walks the text one UTF-8 sequence at a time
 * with Utf8SequenceLength, writes each invalid byte and each byte of a control character as a
 * short C escape or as three-digit octal, and copies everything else through unchanged. Quoted
 * wraps the escaped text in double quotes, and ShownName gives the bare name only when escaping
 * would change nothing.
 */
#include "fileio/quoting.h"

#include <cstdint>
#include <cstdio>

namespace {

// C0 controls, DEL, and the C1 controls U+0080..U+009F (U+009B starts a terminal sequence).
bool IsControl(const std::string& text, std::size_t at, std::size_t length)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    if (length == 1)
        return lead < 0x20 || lead == 0x7F;
    // A C1 control U+0080..U+009F is encoded as 0xC2 followed by 0x80..0x9F, so the second byte
    // below 0xA0 marks one; U+009B, for example, is C2 9B.
    return length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

const char* ShortEscape(char c)
{
    switch (c) {
    case '\a':
        return "\\a";
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    case '\v':
        return "\\v";
    default:
        return nullptr;
    }
}

void AppendOctal(std::string& out, unsigned char byte)
{
    char digits[5];
    // Five bytes hold a backslash, three octal digits and the NUL, since no byte exceeds octal
    // 377; 0x1B becomes \033.
    std::snprintf(digits, sizeof digits, "\\%03o", byte);
    out += digits;
}

// Escapes what must not reach a terminal; `quotes` also escapes '"' and '\'.
std::string Escaped(const std::string& text, bool quotes)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = Utf8SequenceLength(text, at);
        if (length == 0 || IsControl(text, at, length)) {
            // An invalid byte is escaped alone and the scan resumes at the next byte, so the bytes
            // after it are still read normally; a C1 control escapes both of its bytes, C2 9B
            // becoming \302\233.
            const std::size_t count = length == 0 ? 1 : length;
            for (std::size_t i = 0; i < count; ++i) {
                if (const char* escape = ShortEscape(text[at + i]))
                    out += escape;
                else
                    AppendOctal(out, static_cast<unsigned char>(text[at + i]));
            }
            at += count;
            continue;
        }
        if (quotes && (text[at] == '"' || text[at] == '\\'))
            out += '\\';
        out.append(text, at, length);
        at += length;
    }
    return out;
}

} // namespace

std::size_t Utf8SequenceLength(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    std::uint32_t value;
    // Leads 0xC0 and 0xC1 can only encode overlong forms of ASCII, which is why two-byte leads
    // start at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, so it is overlong; ED A0 80 decodes to 0xD800, a
    // surrogate.
    if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF)))
        || (length == 4 && (value < 0x10000 || value > 0x10FFFF)))
        return 0;
    return length;
}

std::string Quoted(const std::string& name)
{
    std::string quoted(1, '"');
    quoted += Escaped(name, true);
    quoted += '"';
    return quoted;
}

std::string ShownName(const std::string& name)
{
    // Escaped without quotes leaves '"' and '\' unchanged, so they need their own test; an empty
    // name is quoted so that it shows as "".
    if (name.empty() || name.find_first_of("\"\\") != std::string::npos || Escaped(name, false) != name)
        return Quoted(name);
    return name;
}
