/*
 * The JSON Lines sink appends nothing at the opening; it writes the first object at time zero,
 * then one object per scan, edge or standby reading, and the summary, each built by the JSON
 * writers.
 */
#include "acquisition/puits_json.h"

namespace {

struct puits_json final : puits {
    // Held by reference: the column list passed in must outlive the sink.
    const std::vector<entree> &entrees;

    explicit puits_json(const std::vector<entree> &e) : entrees(e) {}
    void entete(std::string &) const override {}
    void temps_zero(std::string &ligne, const options &reglages, const contexte_serie &contexte) const override
    {
        // The first object is built from the settings and the series' context, so it can only come
        // at time zero, after the actions.
        ligne += entete_json(reglages, contexte);
    }
    void ligne(std::string &ligne, const instant_ligne &instant, const double *valeurs) const override
    {
        ligne_json(ligne, instant, valeurs, entrees);
    }
    void front(std::string &ligne, bornes_front bornes, std::size_t colonne, int etat) const override
    {
        ligne_chrono_json(ligne, bornes, entrees[colonne], etat);
    }
    void veille(std::string &ligne, std::int64_t ecoule_ns, const entree &entree_lue, double valeur) const override
    {
        ligne += objet_veille(ecoule_ns, entree_lue, valeur);
    }
    void bilan(std::string &ligne, const options &reglages, const deroulement &avancement,
               const fin_serie &fin) const override
    {
        ligne += objet_bilan(reglages, avancement, fin);
    }
};

}  // namespace

std::unique_ptr<puits> creer_puits_json(const std::vector<entree> &entrees)
{
    return std::make_unique<puits_json>(entrees);
}
