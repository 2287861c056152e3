/*
 * Evaluates a model's expression trees at an instant by recursing over node indices, and turns
 * results into what the card's inputs would read. Number nodes return their value, and file nodes
 * interpolate their series at the instant's time. Calls first evaluate every argument, then pass
 * the values, the model, the argument indices and the instant to the function table's calculer.
 * That call lets circuits read the history. A negative index stands for no expression and
 * evaluates to 0.
 */
#include "simulation/evaluation.h"

#include <algorithm>
#include <cmath>

#include "driver/plan_ports.h"
#include "simulation/fonctions.h"
#include "simulation/historique.h"
#include "simulation/modele.h"

namespace {

// Outside the series the end values hold. !(t > front) also sends a NaN time to the first value.
// upper_bound finds the first time above t, so j >= 1 and t0 <= t < t1. With times 0 and 2 and
// values 0 and 10, t = 0.5 gives 2.5.
double interpoler(const serie_modele &s, double t)
{
    if (!(t > s.temps.front())) return s.valeurs.front();
    if (t >= s.temps.back()) return s.valeurs.back();
    auto apres = std::upper_bound(s.temps.begin(), s.temps.end(), t);
    auto j = static_cast<std::size_t>(apres - s.temps.begin());
    double t0 = s.temps[j - 1], t1 = s.temps[j];
    double v0 = s.valeurs[j - 1], v1 = s.valeurs[j];
    return v0 + (v1 - v0) * (t - t0) / (t1 - t0);
}

}  // namespace

double operation_binaire(genre_noeud genre, double gauche, double droite)
{
    switch (genre) {
    case genre_noeud::plus: return gauche + droite;
    case genre_noeud::moins: return gauche - droite;
    case genre_noeud::fois: return gauche * droite;
    case genre_noeud::divise: return gauche / droite;
    case genre_noeud::puissance: return std::pow(gauche, droite);
    case genre_noeud::inferieur: return gauche < droite ? 1 : 0;
    case genre_noeud::superieur: return gauche > droite ? 1 : 0;
    case genre_noeud::inferieur_ou_egal: return gauche <= droite ? 1 : 0;
    case genre_noeud::superieur_ou_egal: return gauche >= droite ? 1 : 0;
    // Non-binary genres never reach here through evaluer; they read 0.
    default: return 0;
    }
}

double evaluer(const modele &modele_lu, int racine, const instant_modele &instant)
{
    if (racine < 0) return 0;
    const noeud_modele &n = modele_lu.noeuds[static_cast<std::size_t>(racine)];
    switch (n.genre) {
    case genre_noeud::nombre: return n.a;
    case genre_noeud::oppose: return -evaluer(modele_lu, n.gauche, instant);
    case genre_noeud::fichier: return interpoler(modele_lu.series[static_cast<std::size_t>(n.serie)], instant.t);
    case genre_noeud::appel: {
        const fonction_modele &f = table_fonctions()[static_cast<std::size_t>(n.fonction)];
        // A call with no arguments has premier < 0 and gets the array's start; its function reads
        // no argument.
        const int *arguments = modele_lu.arguments.data() + (n.premier < 0 ? 0 : n.premier);
        double valeurs[arguments_maximum];
        for (int k = 0; k < f.nombre; ++k) valeurs[k] = evaluer(modele_lu, arguments[k], instant);
        return f.calculer({valeurs, &modele_lu, arguments, &instant});
    }
    default: return operation_binaire(n.genre, evaluer(modele_lu, n.gauche, instant), evaluer(modele_lu, n.droite, instant));
    }
}

instant_modele instant_de(const ecriture_sorties &ecriture)
{
    // The analog output's code becomes volts, and the history stays empty, so circuits evaluated
    // at a past write read that write's outputs alone.
    return {ecriture.t, ecriture.sortie * volts_par_code, ecriture.lignes, {}};
}

std::uint16_t brut_modele(const modele &modele_lu, int voie, const instant_modele &instant)
{
    // voie & 7 keeps the index within the eight analog inputs.
    double v = evaluer(modele_lu, modele_lu.ead[voie & 7], instant) * pas_par_volt;
    // The converter saturates; a signal that is not a number reads 0.
    if (!(v > 0)) return 0;
    // lround rounds halves away from zero, so 511.5 reads 512.
    if (v >= 1023) return 1023;
    return static_cast<std::uint16_t>(std::lround(v));
}

std::uint8_t entrees_modele(const modele &modele_lu, const instant_modele &instant)
{
    std::uint8_t octet = 0;
    // A digital input is set when its expression exceeds 0.5. A comparison's 1 sets it and NaN
    // leaves it clear.
    for (int b = 0; b < 8; ++b)
        if (evaluer(modele_lu, modele_lu.eb[b], instant) > 0.5) octet = static_cast<std::uint8_t>(octet | (1u << b));
    return octet;
}
