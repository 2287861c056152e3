#pragma once

#include <cstdint>

// The analog inputs: one 10-bit conversion per call, channel in the select
// byte's bits 5 to 7.
std::uint16_t lire_convertisseur(std::int32_t voie);
// The converter samples its input at the select write that starts the
// conversion, not when its result is read 1 ms later: the monotonic clock
// read just before and just after that write bounds the sampling instant.
struct instant_conversion {
    std::int64_t avant_ns = 0, apres_ns = 0;
};
// The same conversion as lire_convertisseur, the same port accesses, with
// the bound of its sampling instant.
std::uint16_t lire_convertisseur_date(std::int32_t voie, instant_conversion &quand);
std::int32_t ea(std::int32_t voie);
double ead(std::int32_t voie);
const char *nea(std::int32_t voie);
// nead of travonel: the same fixed labels as nea.
const char *nead_etiquettes(std::int32_t voie);
