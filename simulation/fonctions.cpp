/*
 * Holds the table of every name an expression may call, and the lookups over it. Each row pairs a
 * domain check with a calculation. The check runs on constant arguments when the model is read.
 * The calculation runs at each instant from the evaluated arguments, the instant's time and its
 * latched outputs. chercher_fonction turns a written name into a row index, which the nodes keep
 * as noeud_modele::fonction. usage_fonction words a row for the messages.
 */
#include "simulation/fonctions.h"

#include <cmath>
#include <numbers>

#include "simulation/bruit.h"
#include "simulation/circuits_modele.h"
#include "simulation/expression.h"
#include "simulation/modele.h"
#include "driver/plan_ports.h"

namespace {

// The position in the period, 0 to 1.
double phase(double f, double t)
{
    // Negative times also land in [0, 1): f = 2, t = 0.8 gives x = 1.6 and 0.6; f = 1, t = -0.25
    // gives -0.25 + 1 = 0.75.
    double x = f * t;
    return x - std::floor(x);
}

double temps(const appel_modele &a) { return a.i->t; }

// The check of rows without a domain: every value passes.
std::string rien(const double *, const std::string &) { return ""; }

std::string tau_positif(const double *v, const std::string &usage)
{
    // Written as a positive test, so a NaN or zero tau fails as well as a negative one.
    return v[1] > 0 ? "" : "tau doit être strictement positif dans " + usage;
}

std::string bruit_valide(const double *v, const std::string &usage)
{
    // Negated so that NaN is refused along with negative values.
    if (!(v[0] >= 0)) return "ecart_type ne peut pas être négatif dans " + usage;
    // graine passes only when whole, not negative and within the bound; NaN fails every
    // comparison.
    if (!(v[1] >= 0 && v[1] <= 9007199254740992.0 && v[1] == std::floor(v[1])))
        return "graine doit être un entier positif ou nul dans " + usage;
    return "";
}

std::string ligne_valide(const double *v, const std::string &)
{
    // Must be a whole number in [0, nombre_lignes), because the ligne row casts it and indexes
    // masques_lignes with it.
    if (v[0] >= 0 && v[0] < nombre_lignes && v[0] == std::floor(v[0])) return "";
    return "pas de ligne " + entre_guillemets(texte_nombre(v[0])) + " : les lignes vont de 0 à 3";
}

std::string strictement_positif(const double *v, const std::string &usage)
{
    return v[0] > 0 ? "" : usage + " demande x strictement positif, pas " + texte_nombre(v[0]);
}

std::string positif(const double *v, const std::string &usage)
{
    return v[0] >= 0 ? "" : usage + " demande x positif ou nul, pas " + texte_nombre(v[0]);
}

std::string circuit_premier_ordre(const double *v, const std::string &usage)
{
    // Unlike tau_positif, an infinite tau is refused too; v[0], the entree expression, is not a
    // constant and is not read.
    return v[1] > 0 && std::isfinite(v[1]) ? "" : "tau doit être strictement positif dans " + usage;
}

std::string circuit_second_ordre(const double *v, const std::string &usage)
{
    // The same finiteness rule as the first order: f0 strictly positive and finite, then an
    // amortissement of zero or more.
    if (!(v[1] > 0 && std::isfinite(v[1]))) return "f0 doit être strictement positive dans " + usage;
    if (!(v[2] >= 0 && std::isfinite(v[2]))) return "amortissement ne peut pas être négatif dans " + usage;
    return "";
}

// Signals of time, whose arguments are constants so that their domain is
// checked when the model is read and a charge never restarts when
// something else moves; then functions of any expression; then wiring.
constexpr fonction_modele fonctions[] = {
    // `temps` as the lab page's formulas also name it.
    {"t", "temps", nullptr, 0, aucune_constante, false, false, rien, temps},
    {"pi", "\xCF\x80", nullptr, 0, aucune_constante, true, false, rien,
     [](const appel_modele &) { return std::numbers::pi; }},
    {"sinus", nullptr, "amplitude, frequence", 2, toutes_constantes, false, false, rien,
     [](const appel_modele &a) {
         // Example: amplitude 2, frequence 0.5, t = 0.5 gives phase 0.25, then 2·sin(π/2) = 2.
         return a.valeurs[0] * std::sin(2 * std::numbers::pi * phase(a.valeurs[1], a.i->t));
     }},
    {"carre", "carré", "amplitude, frequence", 2, toutes_constantes, false, false, rien,
     [](const appel_modele &a) { return phase(a.valeurs[1], a.i->t) < 0.5 ? a.valeurs[0] : -a.valeurs[0]; }},
    {"triangle", nullptr, "amplitude, frequence", 2, toutes_constantes, false, false, rien,
     [](const appel_modele &a) {
         // In phase with sinus: 0, up to a at a quarter, down to -a at three quarters.
         double p = phase(a.valeurs[1], a.i->t), v = a.valeurs[0];
         // Traced: p = 0.25 gives v, p = 0.5 gives 0, and p = 0.75 gives -v from both of the last
         // two branches, so the segments meet.
         if (p < 0.25) return v * 4 * p;
         if (p < 0.75) return v * (2 - 4 * p);
         return v * (4 * p - 4);
     }},
    // Before time zero the experiment has not started.
    {"rampe", nullptr, "pente", 1, toutes_constantes, false, false, rien,
     [](const appel_modele &a) { return a.i->t > 0 ? a.valeurs[0] * a.i->t : 0; }},
    {"charge", nullptr, "valeur, tau", 2, toutes_constantes, false, false, tau_positif,
     [](const appel_modele &a) { return a.i->t > 0 ? -a.valeurs[0] * std::expm1(-a.i->t / a.valeurs[1]) : 0; }},
    {"decharge", "décharge", "valeur, tau", 2, toutes_constantes, false, false, tau_positif,
     [](const appel_modele &a) {
         // Before time zero the value holds at its full valeur; from then on it decays, to
         // valeur·e⁻¹ at t = tau.
         return a.i->t > 0 ? a.valeurs[0] * std::exp(-a.i->t / a.valeurs[1]) : a.valeurs[0];
     }},
    {"bruit", nullptr, "ecart_type, graine", 2, toutes_constantes, false, false, bruit_valide,
     [](const appel_modele &a) { return a.valeurs[0] == 0 ? 0 : a.valeurs[0] * gauss(a.valeurs[1], a.i->t); }},
    // Read apart: its first argument is a quoted file name.
    {"fichier", nullptr, "\"serie.csv\", colonne", 2, toutes_constantes, false, false, rien, temps},
    {"echelon", "échelon", "t0", 1, aucune_constante, false, false, rien,
     [](const appel_modele &a) { return a.i->t >= a.valeurs[0] ? 1.0 : 0.0; }},
    {"exp", nullptr, "x", 1, aucune_constante, true, false, rien, [](const appel_modele &a) { return std::exp(a.valeurs[0]); }},
    {"ln", nullptr, "x", 1, aucune_constante, true, false, strictement_positif,
     [](const appel_modele &a) { return std::log(a.valeurs[0]); }},
    {"log10", nullptr, "x", 1, aucune_constante, true, false, strictement_positif,
     [](const appel_modele &a) { return std::log10(a.valeurs[0]); }},
    {"sqrt", nullptr, "x", 1, aucune_constante, true, false, positif,
     [](const appel_modele &a) { return std::sqrt(a.valeurs[0]); }},
    {"abs", nullptr, "x", 1, aucune_constante, true, false, rien, [](const appel_modele &a) { return std::fabs(a.valeurs[0]); }},
    {"sin", nullptr, "x", 1, aucune_constante, true, false, rien, [](const appel_modele &a) { return std::sin(a.valeurs[0]); }},
    {"cos", nullptr, "x", 1, aucune_constante, true, false, rien, [](const appel_modele &a) { return std::cos(a.valeurs[0]); }},
    {"tan", nullptr, "x", 1, aucune_constante, true, false, rien, [](const appel_modele &a) { return std::tan(a.valeurs[0]); }},
    // The analog output's volts and the output lines, as the card latched them.
    {"sortie", nullptr, nullptr, 0, aucune_constante, false, true, rien, [](const appel_modele &a) { return a.i->sortie; }},
    {"ligne", nullptr, "n", 1, toutes_constantes, false, true, ligne_valide,
     [](const appel_modele &a) {
         // ligne_valide ran when the model was read, so the cast index stays within
         // masques_lignes; the answer is 1 when that line's bit is set in the latched lignes.
         return (a.i->lignes & masques_lignes[static_cast<int>(a.valeurs[0])]) != 0 ? 1.0 : 0.0;
     }},
    // Circuits driven by the outputs, from the history of their writes.
    {"premier_ordre", nullptr, "entree, tau", 2, argument_constant(1), false, true, circuit_premier_ordre,
     calculer_premier_ordre, true},
    {"second_ordre", nullptr, "entree, f0, amortissement", 3,
     constantes_requises{argument_constant(1).bits | argument_constant(2).bits}, false, true, circuit_second_ordre,
     calculer_second_ordre, true},
};

}  // namespace

// Indexes into this span are the row numbers that chercher_fonction returns and the nodes store.
std::span<const fonction_modele> table_fonctions() { return fonctions; }

int chercher_fonction(std::string_view nom)
{
    // Linear search in table order; the first row whose nom or accentue matches wins, so "carre"
    // and "carré" both give the carre row.
    for (std::size_t k = 0; k < std::size(fonctions); ++k)
        if (nom == fonctions[k].nom || (fonctions[k].accentue != nullptr && nom == fonctions[k].accentue))
            return static_cast<int>(k);
    return -1;
}

// Found by name at each call rather than by a fixed index, so reordering the rows keeps it right.
int fonction_fichier() { return chercher_fonction("fichier"); }

std::string usage_fonction(const fonction_modele &fonction)
{
    // Rows without parameters, such as t or sortie, are named bare; the others give
    // "sinus(amplitude, frequence)".
    if (fonction.parametres == nullptr) return fonction.nom;
    return std::string(fonction.nom) + "(" + fonction.parametres + ")";
}
