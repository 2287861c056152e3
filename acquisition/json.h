#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/datation.h"
#include "acquisition/deroulement.h"
#include "acquisition/entrees.h"
#include "acquisition/options.h"

// JSON Lines: one object per line, always a decimal point, UTF-8.

// A JSON string, quotes included; the text is UTF-8 already.
void ajouter_chaine_json(std::string &cible, std::string_view texte);

// What the first object says about the run besides its options.
struct contexte_serie {
    std::string date;                            // of time zero, date_locale
    std::vector<std::int64_t> temps_actions_ns;  // of each start action, from time zero
    const char *carte = "simulee";               // genre_carte()
    const char *modele = nullptr;                // modele_carte()
};

// The first object, written at time zero:
// {"colonnes":[{"entree":..,"nom":..,"unite":..,"connecteur":..,"capteur":..},...],
//  "periode":0.01,"date":..,"declencheur":..,"actions":[..],"fin":[..],
//  "chrono":..,"carte":..,"modele":..,"version":..}
std::string entete_json(const options &reglages, const contexte_serie &contexte);

// {"temps":0.010012,"avant":0.010011,"valeurs":[0.512,1]}: the row was
// sampled in [avant, temps]; ,"douteuse":true after the values when its
// bound is too wide to trust its time. A value that is not finite (an
// extreme scale) is null, which JSON can carry.
void ligne_json(std::string &ligne, const instant_ligne &instant, const double *valeurs,
                const std::vector<entree> &entrees);

// While a trigger is awaited, its input's reading, never a row:
// {"veille":{"ecoule":1.234,"entree":"ead2","valeur":0.431}} (seconds since
// the wait began; the value in the column's unit, 0 or 1 for eb).
std::string objet_veille(std::int64_t ecoule_ns, const entree &entree_lue, double valeur);

// How a run ended, besides what the run's counts say.
struct fin_serie {
    const char *fin = "terminee";  // "terminee", "arretee", "inachevee" (a watch short of its count) or "echec"
    const char *genre = nullptr;   // the failure's kind (echecs.h), with "echec"
    std::string message;           // its French sentence, or why a watch ended short
    bool temps_reel = false;       // the priority the run had
    int niveau = 0;                // its real-time priority, or its nice value
    std::uint64_t lignes_perdues = 0;
};

// The last object of a JSON output, one line, for every ending:
// {"bilan":{"fin":..,"genre":..,"message":..,"mesures":N,"en_retard":N,
//  "sautees":N,"douteuses":N,"limite_douteuse":s|null,"retard_maximal":s,"duree":s,"avant":N,"fronts":N|null,
//  "passages_par_seconde":x|null,"ecart_maximal":s|null,"resolution":s|null,
//  "resolution_demandee":s|null,"incertitude_maximale":s|null,
//  "attente_front":s|null,"angles_morts":null|{"seuil":s,"nombre":N,"cumul":s,
//  "plus_longs":[{"debut":s,"duree":s},...]},
//  "priorite":{"politique":"fifo"|"ordinaire","niveau":N},
//  "memoire_verrouillee":bool,"declencheur":null|{"declenche":bool,"attente":s},
//  "actions_fin":[{"sortie":"sb0","valeur":0,"temps":s|null}],"lignes_perdues":N}}
std::string objet_bilan(const options &reglages, const deroulement &avancement, const fin_serie &fin);
