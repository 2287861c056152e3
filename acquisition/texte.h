#pragma once

#include <string>
#include <string_view>

// The driver's names are Windows-1252 bytes; what this program writes is
// UTF-8.
std::string cp1252_en_utf8(std::string_view texte);

// True when texte is well-formed UTF-8 (no overlong form, no surrogate).
bool utf8_valide(std::string_view texte);
