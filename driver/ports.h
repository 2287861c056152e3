#pragma once

#include <cstdint>

// The only contact with the card: one byte per call, in call order, never
// cached. Two implementations: the real I/O ports and the simulated card.

// The first act of every program: asks the system for the card's ports, then
// drops every capability whatever the answer, before anything a user
// controls is read. A refusal is remembered and raised as "EPrivilege" at
// the first port access. The simulated card has nothing to ask.
void ouvrir_ports();
std::uint8_t lire_port(std::uint16_t port);
void ecrire_port(std::uint16_t port, std::uint8_t valeur);
// The pause of a conversion: one sleep of 1 ms.
void pause_conversion();

// Which card the program drives: "reelle" or "simulee", for the records a
// series writes about itself.
const char *genre_carte();

// The absolute path of the model file the simulated card follows
// (CARTE_SIMULEE=modele:FICHIER), or nullptr.
const char *modele_carte();
