#include "acquisition/angles_morts.h"

#include <algorithm>

#include "acquisition/nombres.h"

std::int64_t seuil_angle_mort_ns(std::int64_t resolution_ns)
{
    return std::max(plus_courte_coupure_ns, 2 * resolution_ns);
}

void noter_angle_mort(angles_morts &a, std::int64_t debut_ns, std::int64_t duree_ns)
{
    if (duree_ns <= a.seuil_ns) return;
    ++a.nombre;
    a.cumul_ns += duree_ns;
    if (a.gardes < angles_morts::capacite) {
        a.plus_longs[a.gardes++] = {debut_ns, duree_ns};
        return;
    }
    auto plus_court = std::min_element(a.plus_longs.begin(), a.plus_longs.end(),
                                       [](const angle_mort &x, const angle_mort &y) { return x.duree_ns < y.duree_ns; });
    if (duree_ns > plus_court->duree_ns) *plus_court = {debut_ns, duree_ns};
}

std::size_t angles_morts_dans_l_ordre(const angles_morts &a, std::array<angle_mort, angles_morts::capacite> &sortie)
{
    std::copy_n(a.plus_longs.begin(), a.gardes, sortie.begin());
    std::sort(sortie.begin(), sortie.begin() + static_cast<std::ptrdiff_t>(a.gardes),
              [](const angle_mort &x, const angle_mort &y) { return x.debut_ns < y.debut_ns; });
    return a.gardes;
}

std::string ligne_angles_morts(const angles_morts &a)
{
    if (a.gardes == 0) return "";
    const angle_mort &plus_long = *std::max_element(
        a.plus_longs.begin(), a.plus_longs.begin() + static_cast<std::ptrdiff_t>(a.gardes),
        [](const angle_mort &x, const angle_mort &y) { return x.duree_ns < y.duree_ns; });
    std::string s = "travonel_acquisition : l'enregistreur n'a pas regardé les entrées pendant ";
    ajouter_fixe(s, plus_long.duree_ns, 1'000'000, 3, ',');
    s += " ms à ";
    ajouter_fixe(s, plus_long.debut_ns, 1'000'000'000, 3, ',');
    s += " s";
    if (a.nombre > 1) {
        s += " (et ";
        ajouter_entier(s, static_cast<std::int64_t>(a.nombre - 1));
        s += a.nombre > 2 ? " autres fois" : " autre fois";
        s += " plus de ";
        ajouter_fixe(s, a.seuil_ns, 1'000'000, 3, ',');
        s += " ms)";
    }
    s += " : une coupure plus courte a pu échapper\n";
    return s;
}
