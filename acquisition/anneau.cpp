/*
 * Fixed-size ring of scan start times and value rows. garder_scan overwrites the oldest once full,
 * and debut_scan and valeurs_scan read the i-th oldest, for i below taille.
 */
#include "acquisition/anneau.h"

#include <algorithm>

void preparer_anneau(anneau &a, std::size_t capacite, std::size_t colonnes)
{
    a.colonnes = colonnes;
    a.capacite = capacite;
    a.premier = 0;
    a.taille = 0;
    a.debuts.assign(capacite, 0);
    a.valeurs.assign(capacite * colonnes, 0.0);
}

void garder_scan(anneau &a, std::int64_t debut, const double *valeurs)
{
    if (a.capacite == 0) return;
    std::size_t place;
    if (a.taille < a.capacite) {
        place = (a.premier + a.taille) % a.capacite;
        ++a.taille;
    } else {
        place = a.premier;
        // With capacite 3, a fourth scan lands in place 0 and premier moves to 1, so index 0 then
        // reads place 1.
        a.premier = (a.premier + 1) % a.capacite;
    }
    a.debuts[place] = debut;
    std::copy(valeurs, valeurs + a.colonnes, a.valeurs.begin() + static_cast<std::ptrdiff_t>(place * a.colonnes));
}

std::int64_t debut_scan(const anneau &a, std::size_t i) { return a.debuts[(a.premier + i) % a.capacite]; }

const double *valeurs_scan(const anneau &a, std::size_t i)
{
    return a.valeurs.data() + ((a.premier + i) % a.capacite) * a.colonnes;
}
