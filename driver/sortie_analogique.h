#pragma once

#include <cstdint>

#include "driver/plan_ports.h"

// The analog output, channel 0: the byte at port_sortie_analogique drives the
// converter, pas_cna volts per code.

// The last code sent by sa or sad in this run, all 32 bits.
extern std::int32_t derniere_sortie;

void ecrire_cna(std::int32_t valeur);
std::int32_t sa(std::int32_t voie, std::int32_t valeur);
double sad(std::int32_t voie, double volts);
std::int32_t rsa(std::int32_t voie);
double rsad(std::int32_t voie);
const char *nsa(std::int32_t voie);
const char *nsad(std::int32_t voie);
