#include "acquisition/csv.h"

#include <cmath>

#include "acquisition/nombres.h"

void ajouter_champ_csv(std::string &cible, std::string_view champ, char separateur)
{
    if (champ.find_first_of(std::string{separateur, '"', '\r', '\n'}) == std::string_view::npos) {
        cible += champ;
        return;
    }
    cible += '"';
    for (char c : champ) {
        if (c == '"') cible += '"';
        cible += c;
    }
    cible += '"';
}

std::string titre_csv(std::string_view texte)
{
    std::string t;
    t.reserve(texte.size() + 1);
    // A spreadsheet reads a cell that starts with = + - @ as a formula: an
    // apostrophe makes it text, as the package's writers do, and its reader
    // takes it off.
    if (!texte.empty() && (texte[0] == '=' || texte[0] == '+' || texte[0] == '-' || texte[0] == '@')) t += '\'';
    // A header is one line of text: a control character (NUL, a line end)
    // is a space.
    for (char c : texte) {
        auto o = static_cast<unsigned char>(c);
        t += (o < 0x20 || o == 0x7F) ? ' ' : c;
    }
    return t;
}

std::string entete_csv(const std::vector<entree> &entrees, char separateur)
{
    std::string s = "temps (s)";
    for (const entree &e : entrees) {
        s += separateur;
        std::string titre = e.nom.empty() ? e.mot : e.nom;
        if (!e.unite.empty()) titre += " (" + e.unite + ")";
        ajouter_champ_csv(s, titre_csv(titre), separateur);
    }
    // The bound of each row's sampling, after the values so that a value
    // column keeps its place for whoever names it by index.
    s += separateur;
    s += titre_avant_csv;
    s += separateur;
    s += titre_douteuse_csv;
    s += '\n';
    return s;
}

void ajouter_valeur(std::string &cible, const entree &entree_lue, double valeur, char virgule)
{
    if (entree_lue.genre != genre_entree::ead && !entree_lue.echelle)
        ajouter_entier(cible, static_cast<std::int64_t>(valeur));
    else
        ajouter_reel(cible, valeur, virgule);
}

void ligne_csv(std::string &ligne, const instant_ligne &instant, const double *valeurs,
               const std::vector<entree> &entrees, char separateur, char virgule)
{
    ajouter_microsecondes(ligne, instant.temps_us, virgule);
    for (std::size_t i = 0; i < entrees.size(); ++i) {
        ligne += separateur;
        // A value that is not a number (an extreme scale) is an empty
        // field, which spreadsheets and numpy read as missing.
        if (std::isfinite(valeurs[i])) ajouter_valeur(ligne, entrees[i], valeurs[i], virgule);
    }
    // A run read again that was recorded before rows had a bound: both
    // cells empty, unknown rather than a made-up bound.
    ligne += separateur;
    if (instant.borne) ajouter_microsecondes(ligne, instant.avant_us, virgule);
    ligne += separateur;
    if (instant.borne) ligne += instant.douteuse ? '1' : '0';
    ligne += '\n';
}
