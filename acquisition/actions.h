#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Outputs the series sets at time zero (--action) and when it ends (--fin),
// through the driver's own operations: the same port accesses as the
// one-shot words sb, sa and sad.
enum class genre_action { sb, sa, sad };

struct action {
    genre_action genre;
    std::int32_t voie;
    double valeur;       // 0 or 1 (sb), a code (sa), volts (sad)
    std::string sortie;  // "sb0", "sa0", "sad0"
};

// SORTIE=VALEUR: sb0 to sb3 with 0 or 1, sa0 with a code 0 to 255, sad0 with
// volts 0 to 10.2 (a code 0 to 255 at 0.04 V). Everything is checked here,
// before the card is touched. Returns an empty text when it is accepted,
// else what is wrong, in French.
std::string lire_action(std::string_view texte, action &consigne);

// Writes the output. May raise the card's failure.
void executer_action(const action &consigne);

// "sb0=1", "sad0=2.5": the value as JSON and the summary write it.
void ajouter_valeur_action(std::string &cible, const action &consigne, char virgule);
