#include "driver/entrees_analogiques.h"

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
