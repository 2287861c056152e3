#pragma once

#include <string>
#include <string_view>

// The driver's names are Windows-1252 bytes; what this program writes is
// UTF-8.
std::string cp1252_en_utf8(std::string_view texte);

// True when texte is well-formed UTF-8 (no overlong form, no surrogate).
bool utf8_valide(std::string_view texte);

// `texte` fit for a UTF-8 message: every byte that is not part of valid
// UTF-8, and every control character, as \xNN (the user's bytes are shown,
// never passed raw to a terminal or a log that expects UTF-8).
std::string texte_affichable(std::string_view texte);
