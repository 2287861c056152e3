/*
 * Reads the --declencheur text into a declencheur, then tells, scan after scan, when the watched
 * input changes side of the threshold in the chosen direction. suivi_declencheur carries the
 * previous side from one call to the next and starts at -1.
 */
#include "acquisition/declencheur.h"

#include <cmath>

#include "acquisition/durees.h"
#include "acquisition/nombres.h"
#include "acquisition/texte.h"

std::string lire_declencheur(std::string_view texte, declencheur &condition)
{
    // Only the first colon splits off the input and the next one the direction; any further colon
    // stays in the threshold text, which lire_reel then refuses.
    std::size_t p1 = texte.find(':');
    if (p1 == std::string_view::npos)
        return "un déclencheur s'écrit ENTREE:SENS[:SEUIL] (ead2:montant:0.5, eb3:descendant)";
    std::string_view mot = texte.substr(0, p1);
    std::string_view reste = texte.substr(p1 + 1);
    std::size_t p2 = reste.find(':');
    std::string_view sens = reste.substr(0, p2);
    bool avec_seuil = p2 != std::string_view::npos;
    std::string_view seuil = avec_seuil ? reste.substr(p2 + 1) : std::string_view{};

    entree e;
    if (!lire_entree(mot, e))
        return "entrée inconnue : « " + texte_affichable(mot) + " » (ead0 à ead7, ea0 à ea7 ou eb0 à eb15)";
    // montant is written before the threshold is checked, so an error return may leave it changed;
    // e and actif are set only on success.
    if (sens == "montant")
        condition.montant = true;
    else if (sens == "descendant")
        condition.montant = false;
    else
        return "sens inconnu : « " + texte_affichable(sens) + " » (montant ou descendant)";
    if (!analogique(e)) {
        if (avec_seuil) return "une entrée logique n'a pas de seuil (" + e.mot + ":" + std::string(sens) + ")";
        // With 0.5, a value of 0 is below and 1 is at or above.
        condition.seuil = 0.5;
    } else {
        if (!avec_seuil)
            return "il faut un seuil pour une entrée analogique (" + e.mot + ":" + std::string(sens) + ":0.5)";
        if (!lire_reel(seuil, condition.seuil)) return "seuil incorrect : « " + texte_affichable(seuil) + " »";
    }
    condition.e = std::move(e);
    condition.actif = true;
    return "";
}

bool franchit(const declencheur &condition, suivi_declencheur &suivi, double valeur)
{
    // A value that is not a number forgets the side, so neither it nor the next scan can fire: a
    // crossing needs two numbers in a row.
    if (std::isnan(valeur)) {
        suivi.cote_precedent = -1;
        return false;
    }
    int cote = valeur >= condition.seuil ? 1 : 0;
    int avant = suivi.cote_precedent;
    suivi.cote_precedent = cote;
    // The first scan only records its side. Example, rising at 0.5: 0.2 then 0.5 gives sides 0
    // then 1 and fires; 0.7 then 0.9 does not.
    if (avant < 0) return false;
    return condition.montant ? avant == 0 && cote == 1 : avant == 1 && cote == 0;
}

std::string decrire_declencheur(const declencheur &condition, char virgule)
{
    std::string s = condition.e.mot + (condition.montant ? " montant" : " descendant");
    // Only an analog input states its threshold and unit; a digital one's 0.5 is left implied.
    if (analogique(condition.e)) {
        s += " à ";
        ajouter_reel(s, condition.seuil, virgule);
        if (!condition.e.unite.empty()) s += " " + condition.e.unite;
    }
    return s;
}
