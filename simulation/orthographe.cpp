/*
 * Finds the known name that a mistyped one was probably meant to be. Both names are first stripped
 * of accents, then compared by edit distance, where swapping two neighbouring letters counts as
 * one edit. sans_accents only replaces two-byte letters whose lead byte is 0xC3 and whose second
 * byte is in the table; every other byte is copied unchanged.
 */
#include "simulation/orthographe.h"

#include <algorithm>
#include <vector>

namespace {

// The two-byte UTF-8 letters of French and their plain letter.
struct lettre_accentuee {
    char second;  // after 0xC3
    char simple;
};

constexpr lettre_accentuee accents[] = {
    {'\xA0', 'a'}, {'\xA2', 'a'}, {'\xA4', 'a'}, {'\xA7', 'c'}, {'\xA8', 'e'}, {'\xA9', 'e'},
    {'\xAA', 'e'}, {'\xAB', 'e'}, {'\xAE', 'i'}, {'\xAF', 'i'}, {'\xB4', 'o'}, {'\xB6', 'o'},
    {'\xB9', 'u'}, {'\xBB', 'u'}, {'\xBC', 'u'}, {'\x80', 'A'}, {'\x82', 'A'}, {'\x87', 'C'},
    {'\x88', 'E'}, {'\x89', 'E'}, {'\x8A', 'E'}, {'\x8B', 'E'}, {'\x8E', 'I'}, {'\x8F', 'I'},
    {'\x94', 'O'}, {'\x99', 'U'}, {'\x9B', 'U'}, {'\x9C', 'U'},
};

}  // namespace

std::string sans_accents(std::string_view nom)
{
    std::string r;
    for (std::size_t k = 0; k < nom.size(); ++k) {
        // A trailing 0xC3 with no byte after it is copied as is.
        if (nom[k] == '\xC3' && k + 1 < nom.size()) {
            auto a = std::find_if(std::begin(accents), std::end(accents),
                                  [&](const lettre_accentuee &l) { return l.second == nom[k + 1]; });
            if (a != std::end(accents)) {
                r += a->simple;
                ++k;
                continue;
            }
        }
        r += nom[k];
    }
    return r;
}

int distance_edition(std::string_view premier, std::string_view second)
{
    // Three rows of the usual table: enough for a swap of neighbours.
    std::size_t n = second.size();
    // avant holds row i-2, which the swap case needs; the swaps at the end of each row rotate the
    // three buffers so that no row is allocated again.
    std::vector<int> avant(n + 1), precedente(n + 1), courante(n + 1);
    for (std::size_t j = 0; j <= n; ++j) precedente[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= premier.size(); ++i) {
        courante[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= n; ++j) {
            int cout = premier[i - 1] == second[j - 1] ? 0 : 1;
            // For "ab" against "ba", substitutions cost 2, but the swap case gives avant[0] + 1 =
            // 1.
            int d = std::min({precedente[j] + 1, courante[j - 1] + 1, precedente[j - 1] + cout});
            if (i > 1 && j > 1 && premier[i - 1] == second[j - 2] && premier[i - 2] == second[j - 1])
                d = std::min(d, avant[j - 2] + 1);
            courante[j] = d;
        }
        avant.swap(precedente);
        precedente.swap(courante);
    }
    return precedente[n];
}

std::string plus_proche(std::string_view nom, std::span<const std::string> connus)
{
    // Long names against short ones would pay for nothing.
    if (nom.size() > 64) return "";
    std::string simple = sans_accents(nom);
    // A name of 6 letters or more may be 2 edits off, a shorter one 1; meilleure starts one past
    // that limit.
    int permis = simple.size() >= 6 ? 2 : 1;
    std::string meilleur;
    int meilleure = permis + 1;
    for (const auto &c : connus) {
        int d = distance_edition(simple, sans_accents(c));
        // An exact match accents aside: the accents alone are wrong.
        if (d < meilleure || (d == meilleure && distance_edition(nom, c) < distance_edition(nom, meilleur))) {
            meilleure = d;
            meilleur = c;
        }
    }
    return meilleure <= permis ? meilleur : "";
}
