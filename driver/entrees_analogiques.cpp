/*
 * Reads the card's analog-to-digital converter: selects a channel, waits out the conversion, then
 * reads the high and low bytes and combines them. The dated variant brackets only the select write
 * with two monotonic clock reads, giving the interval in which the conversion was started. The
 * other functions are thin entry points: raw count, scaled value and channel labels.
 */
#include "driver/entrees_analogiques.h"

#include <ctime>

#include "driver/plan_ports.h"
#include "driver/ports.h"

std::uint16_t lire_convertisseur(std::int32_t voie)
{
    ecrire_port(port_selection, octet_selection(voie));
    pause_conversion();
    std::uint8_t haut = lire_port(port_conversion_haut);
    std::uint8_t bas = lire_port(port_conversion_bas);
    return valeur_conversion(haut, bas);
}

namespace {

std::int64_t horloge_monotone_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // 64 bits hold about 292 years of nanoseconds, ample for a monotonic clock.
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

std::uint16_t lire_convertisseur_date(std::int32_t voie, instant_conversion &quand)
{
    // The two clock reads hug the select write: nothing else between them,
    // so that the bound is as narrow as the write itself.
    quand.avant_ns = horloge_monotone_ns();
    ecrire_port(port_selection, octet_selection(voie));
    quand.apres_ns = horloge_monotone_ns();
    pause_conversion();
    std::uint8_t haut = lire_port(port_conversion_haut);
    std::uint8_t bas = lire_port(port_conversion_bas);
    return valeur_conversion(haut, bas);
}

// The 16-bit count is widened to 32 bits, so ea is never negative.
std::int32_t ea(std::int32_t voie) { return lire_convertisseur(voie); }

double ead(std::int32_t voie) { return lire_convertisseur(voie) / pas_par_volt; }

const char *nea(std::int32_t voie)
{
    switch (voie) {
    case 0: return "Connecteur A, voie 0";
    case 1: return "connecteur A, voie 1";
    case 2: return "connecteur B, voie 0";
    case 3: return "connecteur B, voie 1";
    default: return "";
    }
}

const char *nead_etiquettes(std::int32_t voie) { return nea(voie); }
