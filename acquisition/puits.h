#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "acquisition/datation.h"
#include "acquisition/deroulement.h"
#include "acquisition/fronts.h"
#include "acquisition/json.h"
#include "acquisition/options.h"

// Where a run's lines take their form: one implementation per format,
// chosen once when the run is wired. The loops hand it what they measured
// and write what it gives; they never ask which format it is. Each call
// appends to `ligne` (a line, or nothing when the format has no place for it).
struct puits {
    virtual ~puits() = default;
    // At the output's opening, before anything is measured.
    virtual void entete(std::string &ligne) const = 0;
    // At time zero, once its actions are done.
    virtual void temps_zero(std::string &ligne, const options &reglages, const contexte_serie &contexte) const = 0;
    // One scan: its time and the bound of its sampling, one value per column.
    virtual void ligne(std::string &ligne, const instant_ligne &instant, const double *valeurs) const = 0;
    // One edge of the input of column `colonne`.
    virtual void front(std::string &ligne, bornes_front bornes, std::size_t colonne, int etat) const = 0;
    // The trigger's input while it is awaited, never a row.
    virtual void veille(std::string &ligne, std::int64_t ecoule_ns, const entree &entree_lue, double valeur) const = 0;
    // How the run ended, last.
    virtual void bilan(std::string &ligne, const options &reglages, const deroulement &avancement,
                       const fin_serie &fin) const = 0;
};

// The sink of o's format, for o's columns (named already).
std::unique_ptr<puits> creer_puits(const options &reglages);
