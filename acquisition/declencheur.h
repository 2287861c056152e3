#pragma once

#include <string>
#include <string_view>

#include "acquisition/entrees.h"

// The trigger of a series: time zero is the scan at which one input crossed
// a threshold in the chosen direction, coming from a scan on the other side.
// The two sides are "below" (value < seuil) and "at or above" (value >=
// seuil); a digital input's threshold is 0.5.
struct declencheur {
    bool actif = false;
    entree e{};            // the input watched, with the column's scale if it has one
    bool montant = true;   // below -> at or above; else at or above -> below
    double seuil = 0.5;    // in the unit of the input's value as written
};

// ENTREE:SENS[:SEUIL] of --declencheur. Returns an empty text when it is well
// formed, else what is wrong, in French.
std::string lire_declencheur(std::string_view texte, declencheur &condition);

// Scan after scan, which side the watched input was on.
struct suivi_declencheur {
    int cote_precedent = -1;  // -1: no scan yet (or a value that is not a number)
};

// True when `valeur`, read at this scan, fires the trigger.
bool franchit(const declencheur &condition, suivi_declencheur &suivi, double valeur);

// "ead2 montant à 0.5", for the summary; the threshold with `virgule`.
std::string decrire_declencheur(const declencheur &condition, char virgule);
