#pragma once

// A model's expressions at an instant of a run.

#include <cstdint>

#include "simulation/expression.h"

struct modele;
struct instant_modele;
struct ecriture_sorties;

// The value of a binary node's operation on its two operands.
double operation_binaire(genre_noeud genre, double gauche, double droite);

double evaluer(const modele &modele_lu, int racine, const instant_modele &instant);

// The instant of a past write of the outputs, for evaluating a part of an
// expression with the outputs as that write left them.
instant_modele instant_de(const ecriture_sorties &ecriture);

// The raw converter value of an analog input and the byte of digital inputs
// 0-7. A value that is not a number (the ln of a negative number, 0/0)
// reads 0, as does an input that no expression gives.
std::uint16_t brut_modele(const modele &modele_lu, int voie, const instant_modele &instant);
std::uint8_t entrees_modele(const modele &modele_lu, const instant_modele &instant);
