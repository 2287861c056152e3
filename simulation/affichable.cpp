/*
 * Copies a message, keeping printable ASCII and whole valid UTF-8 characters, and writes every
 * other byte as \xNN in uppercase hex.
 */
#include "simulation/affichable.h"

namespace {

// The length of the valid UTF-8 character at s[k], or 0.
std::size_t caractere_utf8(std::string_view s, std::size_t k)
{
    auto octet = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = octet(k);
    std::size_t n;
    unsigned long min;
    unsigned long v;
    // The lead byte fixes the length and the smallest value it may encode; C0, C1, continuation
    // bytes and F5 to FF start nothing.
    if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80, v = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800, v = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000, v = c & 0x07;
    else return 0;
    if (k + n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((octet(k + i) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (octet(k + i) & 0x3F);
    }
    // Refuses overlong forms, values past U+10FFFF and surrogates: E0 80 80 decodes to 0, below
    // 0x800.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    // The C1 controls act on some terminals too.
    if (v >= 0x80 && v < 0xA0) return 0;
    return n;
}

}  // namespace

std::string affichable(std::string_view texte)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string r;
    r.reserve(texte.size());
    for (std::size_t k = 0; k < texte.size();) {
        auto c = static_cast<unsigned char>(texte[k]);
        if (c >= 0x20 && c < 0x7F) {
            r += texte[k++];
            continue;
        }
        if (std::size_t n = c >= 0x80 ? caractere_utf8(texte, k) : 0; n > 0) {
            r.append(texte.substr(k, n));
            k += n;
            continue;
        }
        // A byte of no valid character is escaped alone and the scan resumes at the next byte, so
        // C3 41 gives \xC3A.
        r += "\\x";
        r += hex[c >> 4];
        r += hex[c & 0xF];
        ++k;
    }
    return r;
}
