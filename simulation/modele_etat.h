#pragma once

// The outputs that the card latches, kept from one run to the next for a
// model: the byte last written to the analog output and the line bits of the
// output lines' port. They live in a small file beside the model
// (.NOM.etat), or in the user's runtime folder when the model's folder cannot
// take it. Every access takes a lock on the file, so two runs at the same
// time never see or leave a half-written record.

#include <cstdint>
#include <string>

struct etat_modele {
    std::uint8_t sortie = 0;
    std::uint8_t lignes = 0;
};

// Opens (creating it if needed) the state file of the model at chemin; false
// with the reason when no place can take it.
bool ouvrir_etat(const std::string &chemin_modele, std::string &erreur);
// Where the state lives, once opened (for the documentation and the tests).
const std::string &chemin_etat();
etat_modele lire_etat();
void ecrire_sortie_etat(std::uint8_t octet);
void ecrire_lignes_etat(std::uint8_t bits);
void fermer_etat();
