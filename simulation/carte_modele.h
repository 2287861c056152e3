#pragma once

// The simulated card answering from a model (CARTE_SIMULEE=modele:FICHIER):
// the port layer hands it every access once the model is read.

#include <cstdint>

// Reads the model, takes its time zero (the file's modification time) and
// opens its state; nullptr when ready, else the complaint to make.
const char *carte_modele_preparer(const char *fichier);
std::uint8_t carte_modele_lire(std::uint16_t port);
void carte_modele_ecrire(std::uint16_t port, std::uint8_t valeur);
void carte_modele_oublier();
