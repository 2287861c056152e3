#include "simulation/circuits_modele.h"

#include <cmath>
#include <span>

#include "simulation/circuits.h"
#include "simulation/evaluation.h"
#include "simulation/fonctions.h"
#include "simulation/historique.h"
#include "simulation/modele.h"

namespace {

// The input as each write left it: its value before the history, then one
// step for each write up to now that changed it. The buffer lives on from
// one sample to the next: a series does not allocate at every read.
double paliers_de_l_entree(const appel_modele &a, std::vector<palier> &paliers)
{
    const instant_modele &i = *a.i;
    const int entree = a.arguments[0];
    paliers.clear();
    // No history known: the outputs now, held since forever.
    if (i.historique.empty()) return evaluer(*a.m, entree, i);
    double repos = evaluer(*a.m, entree, instant_de(i.historique[0]));
    double dernier = repos;
    for (const ecriture_sorties &e : i.historique.subspan(1)) {
        if (e.t > i.t) break;
        double v = evaluer(*a.m, entree, instant_de(e));
        if (v == dernier) continue;
        paliers.push_back({e.t, v});
        dernier = v;
    }
    return repos;
}

std::vector<palier> &tampon()
{
    thread_local std::vector<palier> p;
    return p;
}

}  // namespace

double calculer_premier_ordre(const appel_modele &a)
{
    std::vector<palier> &p = tampon();
    double repos = paliers_de_l_entree(a, p);
    return premier_ordre(repos, p, a.valeurs[1], a.i->t);
}

double calculer_second_ordre(const appel_modele &a)
{
    std::vector<palier> &p = tampon();
    double repos = paliers_de_l_entree(a, p);
    return second_ordre(repos, p, a.valeurs[1], a.valeurs[2], a.i->t);
}

std::string entree_hors_sorties(const std::vector<noeud_modele> &noeuds, const std::vector<int> &arguments, int racine)
{
    if (racine < 0) return "";
    const noeud_modele &n = noeuds[static_cast<std::size_t>(racine)];
    switch (n.genre) {
    case genre_noeud::nombre: return "";
    case genre_noeud::fichier: return cite("fichier");
    case genre_noeud::appel: {
        const fonction_modele &f = table_fonctions()[static_cast<std::size_t>(n.fonction)];
        // Wiring and pure functions of the outputs; time, signals and
        // circuits have no place in what a write sets.
        if (f.entree_des_sorties || !(f.cablee || f.pure)) return cite(f.nom);
        for (int k = 0; k < f.nombre && n.premier >= 0; ++k) {
            std::string dedans = entree_hors_sorties(noeuds, arguments, arguments[static_cast<std::size_t>(n.premier + k)]);
            if (!dedans.empty()) return dedans;
        }
        return "";
    }
    case genre_noeud::oppose: return entree_hors_sorties(noeuds, arguments, n.gauche);
    default: {
        std::string gauche = entree_hors_sorties(noeuds, arguments, n.gauche);
        return gauche.empty() ? entree_hors_sorties(noeuds, arguments, n.droite) : gauche;
    }
    }
}

bool lit_l_historique(const modele &m)
{
    for (const auto &n : m.noeuds)
        if (n.genre == genre_noeud::appel && table_fonctions()[static_cast<std::size_t>(n.fonction)].entree_des_sorties)
            return true;
    return false;
}
