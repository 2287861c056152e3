/*
 * The CSV sink hands each scan or edge to the CSV writers with the separator and decimal mark
 * fixed at construction; its hooks for time zero, standby readings and the summary append nothing.
 */
#include "acquisition/puits_csv.h"

#include "acquisition/csv.h"

namespace {

struct puits_csv final : puits {
    // Held by reference: the column list passed in must outlive the sink.
    const std::vector<entree> &entrees;
    bool chrono;
    char virgule, separateur;

    // The field separator follows the mark: a ',' mark gives ';' between fields, any other mark
    // gives ','.
    puits_csv(const std::vector<entree> &e, bool c, char v)
        : entrees(e), chrono(c), virgule(v), separateur(v == ',' ? ';' : ',')
    {
    }
    void entete(std::string &ligne) const override
    {
        // A photogate header is built without the columns, a scan header from them.
        ligne += chrono ? entete_chrono_csv(separateur) : entete_csv(entrees, separateur);
    }
    void temps_zero(std::string &, const options &, const contexte_serie &) const override {}
    void ligne(std::string &ligne, const instant_ligne &instant, const double *valeurs) const override
    {
        ligne_csv(ligne, instant, valeurs, entrees, separateur, virgule);
    }
    void front(std::string &ligne, bornes_front bornes, std::size_t colonne, int etat) const override
    {
        // The column index picks the input that the edge's line names.
        ligne_chrono_csv(ligne, bornes, entrees[colonne], etat, separateur, virgule);
    }
    void veille(std::string &, std::int64_t, const entree &, double) const override {}
    void bilan(std::string &, const options &, const deroulement &, const fin_serie &) const override {}
};

}  // namespace

std::unique_ptr<puits> creer_puits_csv(const std::vector<entree> &entrees, bool chrono, char virgule)
{
    return std::make_unique<puits_csv>(entrees, chrono, virgule);
}
