/*
 * Drives the card's digital side. eb and lire_entrees_logiques read the two input ports. sb
 * switches one of four output lines by reading, changing and writing back a port, then records the
 * line in etat_sorties, which rsb reports without touching the card. neb and nsb build channel
 * names in static buffers.
 */
#include "driver/lignes_logiques.h"

#include <cstring>

#include "base/decimal.h"
#include "driver/carte.h"
#include "driver/code_erreur.h"
#include "driver/plan_ports.h"
#include "driver/ports.h"

std::uint8_t etat_sorties = 0;
const std::uint8_t masques_bits[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

namespace {

// prefixe followed by n (0 to 15) in decimal, in a buffer that lives until
// the front end has written it.
const char *nom_numerote(char (&tampon)[24], const char *prefixe, std::int32_t n)
{
    std::size_t l = std::strlen(prefixe);
    std::memcpy(tampon, prefixe, l);
    l += entier_en_texte(n, tampon + l);
    tampon[l] = '\0';
    return tampon;
}

// Each naming function has its own buffer: a call overwrites that function's previous name, but a
// neb name survives an nsb call.
char nom_entree[24];
char nom_sortie[24];

}  // namespace

int tester_bit(std::uint16_t valeur, int bit) { return (valeur >> bit) & 1; }

void changer_bit(std::uint8_t &octet, int bit, bool allume)
{
    if (allume)
        octet = static_cast<std::uint8_t>(octet | masques_bits[bit]);
    else
        octet = static_cast<std::uint8_t>(octet & ~masques_bits[bit]);
}

void ecrire_ligne(std::uint8_t ligne, bool allume)
{
    if (ligne >= nombre_lignes) return;
    // Read afresh: the other lines keep what the port reports.
    auto port = static_cast<std::uint16_t>(table_ports[11]);
    std::uint8_t octet = lire_port(port);
    std::uint8_t masque = masques_lignes[ligne];
    octet = static_cast<std::uint8_t>(allume ? octet | masque : octet & ~masque);
    ecrire_port(port, octet);
}

std::int32_t eb(std::int32_t voie)
{
    // Unsigned, so a negative channel wraps high: -1 fails both tests and gives code_erreur, while
    // 10 is bit 2 of the second port.
    auto n = static_cast<std::uint32_t>(voie);
    if (n < 8) return tester_bit(lire_port(port_entrees_0_7), static_cast<int>(n));
    if (n - 8 < 8) return tester_bit(lire_port(port_entrees_8_15), static_cast<int>(n - 8));
    return code_erreur;
}

std::uint16_t lire_entrees_logiques(bool entrees_0_7, bool entrees_8_15)
{
    // A port not asked for is not read and leaves its byte 0.
    std::uint16_t bas = entrees_0_7 ? lire_port(port_entrees_0_7) : 0;
    std::uint16_t haut = entrees_8_15 ? lire_port(port_entrees_8_15) : 0;
    return static_cast<std::uint16_t>(haut << 8 | bas);
}

const char *neb(std::int32_t voie)
{
    if (voie < 0 || voie > 15) return "";
    return nom_numerote(nom_entree, "entr\xE9" "e logique ", voie);
}

std::int32_t sb(std::int32_t voie, std::int32_t valeur)
{
    auto ligne = static_cast<std::uint32_t>(voie);
    if (ligne >= 4) return code_erreur;
    // Only exactly 1 switches the line on: 2 or -1 switch it off.
    bool allume = valeur == 1;
    ecrire_ligne(static_cast<std::uint8_t>(ligne), allume);
    // Two's-complement arithmetic: the sum wraps.
    auto resultat = static_cast<std::int32_t>(ligne * 100u + static_cast<std::uint32_t>(valeur));
    // The record changes only after the port write has returned; sb(2, 1) returns 201.
    changer_bit(etat_sorties, static_cast<int>(ligne), allume);
    return resultat;
}

std::int32_t rsb(std::int32_t voie)
{
    auto ligne = static_cast<std::uint32_t>(voie);
    if (ligne >= 4) return code_erreur;
    // This comes from the record, not the port: a line never switched in this run reads 0.
    return tester_bit(etat_sorties, static_cast<int>(ligne));
}

const char *nsb(std::int32_t voie)
{
    if (voie < 0 || voie > 7) return "";
    return nom_numerote(nom_sortie, "sortie logique ", voie);
}
