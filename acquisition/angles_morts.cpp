/*
 * Keeps a bounded record of the stretches in which the inputs went unwatched. Each reported
 * stretch is compared with the threshold, merged with the previous one when they overlap, and
 * totalled. It is then offered to a fixed set of the longest ones, which are later sorted by time
 * or summarised in one French line.
 */
#include "acquisition/angles_morts.h"

#include <algorithm>

#include "acquisition/nombres.h"

std::int64_t seuil_angle_mort_ns(std::int64_t resolution_ns)
{
    // For example a resolution of 0 gives 1 000 000 ns, and one of 2 000 000 ns gives 4 000 000
    // ns.
    return std::max(plus_courte_coupure_ns, 2 * resolution_ns);
}

namespace {

// Keeps `a.dernier` among the longest if it is one of them.
void garder_dernier(angles_morts &a)
{
    // Already kept (it was just extended): its slot is updated in place.
    if (a.indice_dernier < a.gardes) {
        a.plus_longs[a.indice_dernier] = a.dernier;
        return;
    }
    if (a.gardes < angles_morts::capacite) {
        a.indice_dernier = a.gardes;
        a.plus_longs[a.gardes++] = a.dernier;
        return;
    }
    auto plus_court = std::min_element(a.plus_longs.begin(), a.plus_longs.end(),
                                       [](const angle_mort &x, const angle_mort &y) { return x.duree_ns < y.duree_ns; });
    // Full: the shortest kept is replaced only by a strictly longer one; otherwise indice_dernier
    // stays at capacite.
    if (a.dernier.duree_ns <= plus_court->duree_ns) return;
    *plus_court = a.dernier;
    a.indice_dernier = static_cast<std::size_t>(plus_court - a.plus_longs.begin());
}

}  // namespace

void noter_angle_mort(angles_morts &aveugle, std::int64_t debut_ns, std::int64_t duree_ns)
{
    if (duree_ns <= aveugle.seuil_ns) return;
    const std::int64_t fin_ns = debut_ns + duree_ns;
    const std::int64_t fin_dernier = aveugle.dernier.debut_ns + aveugle.dernier.duree_ns;
    // Stretches come in time order, so only the last counted can overlap. With the last at
    // 100..300 and a new one at 250..400, cumul grows by 100, the last becomes 100..400, and
    // nombre does not change.
    if (aveugle.nombre > 0 && debut_ns < fin_dernier) {
        if (fin_ns <= fin_dernier) return;
        aveugle.cumul_ns += fin_ns - fin_dernier;
        aveugle.dernier.duree_ns = fin_ns - aveugle.dernier.debut_ns;
    } else {
        ++aveugle.nombre;
        aveugle.cumul_ns += duree_ns;
        aveugle.dernier = {debut_ns, duree_ns};
        // Marks the new stretch as not yet kept, so garder_dernier places it afresh.
        aveugle.indice_dernier = angles_morts::capacite;
    }
    garder_dernier(aveugle);
}

std::size_t angles_morts_dans_l_ordre(const angles_morts &aveugle, std::array<angle_mort, angles_morts::capacite> &sortie)
{
    std::copy_n(aveugle.plus_longs.begin(), aveugle.gardes, sortie.begin());
    std::sort(sortie.begin(), sortie.begin() + static_cast<std::ptrdiff_t>(aveugle.gardes),
              [](const angle_mort &x, const angle_mort &y) { return x.debut_ns < y.debut_ns; });
    return aveugle.gardes;
}

std::string ligne_angles_morts(const angles_morts &aveugle)
{
    if (aveugle.gardes == 0) return "";
    const angle_mort &plus_long = *std::max_element(
        aveugle.plus_longs.begin(), aveugle.plus_longs.begin() + static_cast<std::ptrdiff_t>(aveugle.gardes),
        [](const angle_mort &x, const angle_mort &y) { return x.duree_ns < y.duree_ns; });
    std::string s = "travonel_acquisition : l'enregistreur n'a pas regardé les entrées pendant ";
    ajouter_fixe(s, plus_long.duree_ns, 1'000'000, 3, ',');
    s += " ms à ";
    ajouter_fixe(s, plus_long.debut_ns, 1'000'000'000, 3, ',');
    s += " s";
    if (aveugle.nombre > 1) {
        s += " (et ";
        ajouter_entier(s, static_cast<std::int64_t>(aveugle.nombre - 1));
        s += aveugle.nombre > 2 ? " autres fois" : " autre fois";
        s += " plus de ";
        ajouter_fixe(s, aveugle.seuil_ns, 1'000'000, 3, ',');
        s += " ms)";
    }
    s += " : une coupure plus courte a pu échapper\n";
    return s;
}
