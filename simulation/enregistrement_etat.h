#pragma once

// The text of a model's state file: the outputs the card latches and, once a
// model's circuits need it, the history of the writes that set them.
//
//   sortie 0x0C                      the analog output's byte, now
//   lignes 0x02                      the output lines' byte, now
//   # ... (a comment for the reader)
//   repos 0x00 0x00                  outputs held before the oldest write kept
//   1765550000.123456789 0x0C 0x00   a write: its time (seconds since 1970 on
//   1765550001.000000002 0x0C 0x02   the system's clock) and the outputs after it
//
// The first two lines alone are a whole record, as older runs wrote it: they
// read as a history of one state, held since forever. Only the last
// ecritures_gardees writes are kept; the outputs before the oldest one are
// taken as settled, held long enough for any circuit to rest on them.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct etat_modele {
    std::uint8_t sortie = 0;
    std::uint8_t lignes = 0;
    bool operator==(const etat_modele &) const = default;
};

// One write of the outputs: when (nanoseconds since 1970, CLOCK_REALTIME)
// and the outputs after it.
struct ecriture_datee {
    std::int64_t ns;
    etat_modele etat;
};

struct historique_etat {
    etat_modele repos;
    std::vector<ecriture_datee> ecritures;  // in time order
    bool garde = false;                     // the record holds a history
    etat_modele courant() const { return ecritures.empty() ? repos : ecritures.back().etat; }
};

inline constexpr std::size_t ecritures_gardees = 256;
// Room for the longest record written.
inline constexpr std::size_t taille_maximale_etat = 12288;

// Reads a record. A missing, short or foreign record reads as outputs at 0,
// as a card just switched on; a history cut short (a line that is not one,
// a time going back) keeps what came before the cut; a history that does
// not end on the outputs of the first lines is dropped, the outputs kept.
historique_etat lire_enregistrement_etat(std::string_view texte);

// Adds a write at ns (moved up to the last write's time: a clock set back
// must not reorder the history), dropping the oldest beyond the bound.
void ajouter_ecriture(historique_etat &historique, std::int64_t ns, etat_modele etat);

// The record's text into tampon (taille_maximale_etat bytes); its length.
std::size_t ecrire_enregistrement_etat(const historique_etat &historique, char *tampon);
