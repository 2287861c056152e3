/*
 * Turns a SORTIE=VALEUR text into an action, checking the output word against a fixed table and
 * the value against that output's range, then later writes it to the card or formats its value.
 * lire_action fills genre, voie and sortie before the value is checked, so a refused text can
 * leave the action partly filled. Only an empty return means the action may be passed to
 * executer_action.
 */
#include "acquisition/actions.h"

#include <cmath>

#include "acquisition/durees.h"
#include "acquisition/nombres.h"
#include "acquisition/texte.h"
#include "driver/lignes_logiques.h"
#include "driver/sortie_analogique.h"

namespace {

struct sortie_connue {
    std::string_view mot;
    genre_action genre;
    std::int32_t voie;
};

constexpr sortie_connue sorties[] = {
    {"sb0", genre_action::sb, 0},   {"sb1", genre_action::sb, 1}, {"sb2", genre_action::sb, 2},
    {"sb3", genre_action::sb, 3},   {"sa0", genre_action::sa, 0}, {"sad0", genre_action::sad, 0},
};

}  // namespace

std::string lire_action(std::string_view texte, action &consigne)
{
    std::size_t egal = texte.find('=');
    if (egal == std::string_view::npos) return "une action s'écrit SORTIE=VALEUR (sb0=1, sad0=2.5, sa0=62)";
    std::string_view mot = texte.substr(0, egal);
    std::string_view valeur = texte.substr(egal + 1);
    const sortie_connue *s = nullptr;
    for (const sortie_connue &x : sorties)
        if (x.mot == mot) s = &x;
    // The word is the whole text before the first '=' and must match exactly, so "sb0 =1" or
    // "SB0=1" are refused here.
    if (s == nullptr) return "sortie inconnue : « " + texte_affichable(mot) + " » (sb0 à sb3, sa0 ou sad0)";
    consigne.genre = s->genre;
    consigne.voie = s->voie;
    consigne.sortie = std::string(mot);
    auto refus = [&](const char *attendu) {
        return "valeur incorrecte pour " + consigne.sortie + " : « " + texte_affichable(valeur) + " » (" + attendu +
               ")";
    };
    switch (s->genre) {
    case genre_action::sb:
        // Only the exact texts 0 and 1 pass; "01" or " 1" are refused.
        if (valeur != "0" && valeur != "1") return refus("0 ou 1");
        consigne.valeur = valeur == "1" ? 1 : 0;
        return "";
    case genre_action::sa: {
        std::uint64_t code = 0;
        // A plain "0" is taken without calling lire_nombre_mesures, leaving code at 0; any other
        // text must parse and be at most 255, so "300" is refused.
        bool zero = valeur == "0";
        if (!zero && (!lire_nombre_mesures(valeur, code) || code > 255)) return refus("un code entier de 0 à 255");
        consigne.valeur = static_cast<double>(code);
        return "";
    }
    case genre_action::sad: {
        double volts;
        // The code sad would write, rounded as it rounds (half to even): a
        // value beyond the converter's 8 bits would wrap around, which is
        // never what the user meant.
        if (!lire_reel(valeur, volts)) return refus("des volts de 0 à 10.2");
        long double code = std::nearbyint(static_cast<long double>(volts) / pas_cna);
        // Written as a negated range test so that a NaN code, whose comparisons are all false, is
        // refused too; the volts, not the rounded code, are what is stored.
        if (!(code >= 0 && code <= 255)) return refus("des volts de 0 à 10.2");
        consigne.valeur = volts;
        return "";
    }
    }
    return "";
}

void executer_action(const action &consigne)
{
    switch (consigne.genre) {
    case genre_action::sb: sb(consigne.voie, static_cast<std::int32_t>(consigne.valeur)); break;
    case genre_action::sa: sa(consigne.voie, static_cast<std::int32_t>(consigne.valeur)); break;
    case genre_action::sad: sad(consigne.voie, consigne.valeur); break;
    }
}

void ajouter_valeur_action(std::string &cible, const action &consigne, char virgule)
{
    if (consigne.genre == genre_action::sad)
        ajouter_reel(cible, consigne.valeur, virgule);
    else
        ajouter_entier(cible, static_cast<std::int64_t>(consigne.valeur));
}
