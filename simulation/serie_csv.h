#pragma once

// A recorded series in CSV, as travonel_acquisition writes it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Times in seconds, increasing, and one value column: two doubles a row.
struct serie_modele {
    std::vector<double> temps;
    std::vector<double> valeurs;
};

// Rows over all the series of one model: 256 MiB of numbers.
inline constexpr std::size_t lignes_maximum_series = std::size_t{16} << 20;

// Reads a series from CSV text (header row, `,` or `;` separator, decimal
// comma with `;`, time in the first column). colonne is the 1-based index
// among the value columns, or 0 with nom naming the column. An empty value
// (or inf, as older files wrote a value that was not a number) is a gap: its
// row is left out. At most lignes_permises rows are kept. False with
// "LIGNE: reason" when the text is not such a series.
bool lire_serie(std::string_view texte, int colonne, const std::string &nom, serie_modele &serie, std::string &erreur,
                std::size_t lignes_permises = lignes_maximum_series);
