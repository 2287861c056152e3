#pragma once

#include <cstdint>

// Digital inputs 0 to 7 at port_entrees_0_7, 8 to 15 at port_entrees_8_15;
// output lines 0 to 3 are the bits masques_lignes of port_lignes.

// Bit n set when output line n was last switched on in this run (bit layout
// by line number, not that of port_lignes).
extern std::uint8_t etat_sorties;
extern const std::uint8_t masques_bits[8];

int tester_bit(std::uint16_t valeur, int bit);
void changer_bit(std::uint8_t &octet, int bit, bool allume);
void ecrire_ligne(std::uint8_t ligne, bool allume);

std::int32_t eb(std::int32_t voie);
// Inputs 0 to 15 as one word, bit n for input n, each port read once and
// only if asked for: a watch of inputs 0 to 7 never touches the other port.
std::uint16_t lire_entrees_logiques(bool entrees_0_7, bool entrees_8_15);
const char *neb(std::int32_t voie);
std::int32_t sb(std::int32_t voie, std::int32_t valeur);
std::int32_t rsb(std::int32_t voie);
const char *nsb(std::int32_t voie);
