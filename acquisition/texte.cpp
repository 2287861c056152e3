/*
 * Turns Windows-1252 bytes into UTF-8, checks that text is valid UTF-8, and makes text printable.
 * sequence_utf8 is the shared decoder: texte_affichable and utf8_valide both step through text one
 * valid sequence at a time, and fall back to a single byte where it reports none.
 */
#include "acquisition/texte.h"

namespace {

// 0x80 to 0x9F of Windows-1252; 0 where the code page leaves a hole.
constexpr char16_t cp1252_80_9f[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Writes one to three bytes. That is enough because its only caller passes values below 0x10000,
// taken from the table, the byte itself, or 0xFFFD.
void ajouter_utf8(std::string &s, char32_t c)
{
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string cp1252_en_utf8(std::string_view texte)
{
    std::string s;
    for (char octet : texte) {
        auto o = static_cast<unsigned char>(octet);
        char32_t c = o;
        // Other bytes keep their value as the code point. For example, 0xE9 becomes U+00E9,
        // written as C3 A9. Holes become U+FFFD.
        if (o >= 0x80 && o < 0xA0) c = cp1252_80_9f[o - 0x80] != 0 ? cp1252_80_9f[o - 0x80] : 0xFFFD;
        ajouter_utf8(s, c);
    }
    return s;
}

namespace {

// The length of the valid UTF-8 sequence at texte[i], 0 when there is none.
std::size_t sequence_utf8(std::string_view texte, std::size_t i)
{
    auto o = static_cast<unsigned char>(texte[i]);
    std::size_t suite;
    char32_t c, minimum;
    if (o < 0x80) return 1;
    if ((o & 0xE0) == 0xC0)
        suite = 1, c = o & 0x1F, minimum = 0x80;
    else if ((o & 0xF0) == 0xE0)
        suite = 2, c = o & 0x0F, minimum = 0x800;
    else if ((o & 0xF8) == 0xF0)
        suite = 3, c = o & 0x07, minimum = 0x10000;
    else
        return 0;
    // The lead byte needs `suite` bytes after it. For example, a two-byte lead in the last
    // position gives size − i = 1 ≤ 1, so it returns 0.
    if (texte.size() - i <= suite) return 0;
    for (std::size_t j = 1; j <= suite; ++j) {
        auto s = static_cast<unsigned char>(texte[i + j]);
        if ((s & 0xC0) != 0x80) return 0;
        c = (c << 6) | (s & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF, and
    // surrogates.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return suite + 1;
}

}  // namespace

std::string texte_affichable(std::string_view texte)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    std::size_t i = 0;
    while (i < texte.size()) {
        auto o = static_cast<unsigned char>(texte[i]);
        std::size_t n = sequence_utf8(texte, i);
        // Control bytes and invalid bytes become \xHH, one byte at a time, so decoding resumes at
        // the next byte. For example, 0x1B gives "\x1B".
        if (n == 0 || o < 0x20 || o == 0x7F) {
            s += "\\x";
            s += hex[o >> 4];
            s += hex[o & 0xF];
            ++i;
            continue;
        }
        s.append(texte.substr(i, n));
        i += n;
    }
    return s;
}

bool utf8_valide(std::string_view texte)
{
    // Empty text is valid.
    for (std::size_t i = 0, n; i < texte.size(); i += n)
        if ((n = sequence_utf8(texte, i)) == 0) return false;
    return true;
}
