#include "simulation/circuits_modele.h"

#include <algorithm>
#include <span>

#include "simulation/circuits.h"
#include "simulation/evaluation.h"
#include "simulation/fonctions.h"
#include "simulation/historique.h"
#include "simulation/modele.h"

namespace {

// What a call of a circuit computed from one history, kept while the
// history stays the same: a series reads the circuit at every sample, and
// the outputs seldom change meanwhile. Then only the last segment is
// computed at a sample.
struct memoire_circuit {
    // The call: one memory per call of the model a run reads.
    const modele *le_modele = nullptr;
    const int *appel = nullptr;
    circuit le_circuit;
    std::vector<ecriture_sorties> historique;
    double repos = 0;
    std::vector<palier> paliers;  // the input's steps: one for each write that changed it
    etat_circuit dernier;         // the state at the last step's time, as it starts
};

// Field by field: the padding of a write is nobody's business.
bool meme_historique(const std::vector<ecriture_sorties> &a, std::span<const ecriture_sorties> b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ecriture_sorties &x, const ecriture_sorties &y) {
        return x.t == y.t && x.sortie == y.sortie && x.lignes == y.lignes;
    });
}

std::vector<memoire_circuit> &memoires()
{
    thread_local std::vector<memoire_circuit> m;
    return m;
}

memoire_circuit &memoire(const appel_modele &a, const circuit &c)
{
    memoire_circuit *m = nullptr;
    for (auto &x : memoires())
        if (x.appel == a.arguments && x.le_modele == a.m && x.le_circuit == c) m = &x;
    if (m != nullptr && meme_historique(m->historique, a.i->historique)) return *m;
    if (m == nullptr) {
        memoires().emplace_back();
        m = &memoires().back();
        m->appel = a.arguments;
        m->le_modele = a.m;
        m->le_circuit = c;
    }
    // The input as each write left it, from its value before the history.
    const std::span<const ecriture_sorties> h = a.i->historique;
    m->historique.assign(h.begin(), h.end());
    m->paliers.clear();
    m->repos = evaluer(*a.m, a.arguments[0], instant_de(h[0]));
    double dernier = m->repos;
    for (const ecriture_sorties &e : h.subspan(1)) {
        double v = evaluer(*a.m, a.arguments[0], instant_de(e));
        if (v == dernier) continue;
        m->paliers.push_back({e.t, v});
        dernier = v;
    }
    if (!m->paliers.empty())
        m->dernier = etat_a(c, m->repos, std::span(m->paliers).first(m->paliers.size() - 1), m->paliers.back().t);
    return *m;
}

double reponse(const appel_modele &a, const circuit &c)
{
    const instant_modele &i = *a.i;
    // No history known: the outputs now, held since forever.
    if (i.historique.empty()) return evaluer(*a.m, a.arguments[0], i);
    const memoire_circuit &m = memoire(a, c);
    if (m.paliers.empty()) return m.repos;
    const palier &p = m.paliers.back();
    // A sample older than the last write (read from another clock's past)
    // is computed whole.
    if (i.t < p.t) return static_cast<double>(etat_a(c, m.repos, m.paliers, i.t).y);
    return static_cast<double>(avancer(c, m.dernier, p.entree, i.t - static_cast<long double>(p.t)).y);
}

}  // namespace

double calculer_premier_ordre(const appel_modele &appel) { return reponse(appel, circuit_premier_ordre(appel.valeurs[1])); }

double calculer_second_ordre(const appel_modele &appel)
{
    return reponse(appel, circuit_second_ordre(appel.valeurs[1], appel.valeurs[2]));
}

std::string entree_hors_sorties(const std::vector<noeud_modele> &noeuds, const std::vector<int> &arguments, int racine)
{
    if (racine < 0) return "";
    const noeud_modele &n = noeuds[static_cast<std::size_t>(racine)];
    switch (n.genre) {
    case genre_noeud::nombre: return "";
    case genre_noeud::fichier: return entre_guillemets("fichier");
    case genre_noeud::appel: {
        const fonction_modele &f = table_fonctions()[static_cast<std::size_t>(n.fonction)];
        // Wiring and pure functions of the outputs; time, signals and
        // circuits have no place in what a write sets.
        if (f.entree_des_sorties || !(f.cablee || f.pure)) return entre_guillemets(f.nom);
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

void oublier_circuits() { memoires().clear(); }

bool lit_l_historique(const modele &modele_lu)
{
    for (const auto &n : modele_lu.noeuds)
        if (n.genre == genre_noeud::appel && table_fonctions()[static_cast<std::size_t>(n.fonction)].entree_des_sorties)
            return true;
    return false;
}
