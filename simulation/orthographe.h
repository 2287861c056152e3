#pragma once

// Names as teachers type them: with or without accents, and now and then
// one letter off.

#include <span>
#include <string>
#include <string_view>

// The name with its accented letters as plain ones (é, è, ê, ë as e ...).
std::string sans_accents(std::string_view nom);

// The edit distance, a swap of two neighbours counting as one edit.
int distance_edition(std::string_view premier, std::string_view second);

// The known name closest to `nom`, accents aside, when it is close enough to
// be a slip (one edit in a short name, two in a longer one); "" otherwise.
std::string plus_proche(std::string_view nom, std::span<const std::string> connus);
