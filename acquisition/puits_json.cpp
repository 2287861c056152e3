#include "acquisition/puits_json.h"

namespace {

struct puits_json final : puits {
    const std::vector<entree> &entrees;

    explicit puits_json(const std::vector<entree> &e) : entrees(e) {}
    void entete(std::string &) const override {}
    void temps_zero(std::string &s, const options &o, const contexte_serie &c) const override
    {
        s += entete_json(o, c);
    }
    void ligne(std::string &s, const instant_ligne &t, const double *valeurs) const override
    {
        ligne_json(s, t, valeurs, entrees);
    }
    void front(std::string &s, bornes_front b, std::size_t colonne, int etat) const override
    {
        ligne_chrono_json(s, b, entrees[colonne], etat);
    }
    void veille(std::string &s, std::int64_t ecoule_ns, const entree &e, double valeur) const override
    {
        s += objet_veille(ecoule_ns, e, valeur);
    }
    void bilan(std::string &s, const options &o, const deroulement &d, const fin_serie &f) const override
    {
        s += objet_bilan(o, d, f);
    }
};

}  // namespace

std::unique_ptr<puits> creer_puits_json(const std::vector<entree> &entrees)
{
    return std::make_unique<puits_json>(entrees);
}
