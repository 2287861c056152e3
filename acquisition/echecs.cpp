/*
 * Keeps the run's first failure in file-level state, read back through genre_echec and
 * message_echec; each failure is still said when it comes.
 */
#include "acquisition/echecs.h"

#include <cerrno>

#include "acquisition/deroulement.h"

namespace {

const char *genre_garde = nullptr;
std::string message_garde;

}  // namespace

void echouer(const char *genre, const std::string &texte)
{
    dire(texte);
    // A null kind means no failure yet, so later calls only speak.
    if (genre_garde != nullptr) return;
    genre_garde = genre;
    message_garde = texte;
}

const char *genre_echec() { return genre_garde; }

const std::string &message_echec() { return message_garde; }

const char *genre_ecriture(int code)
{
    switch (code) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return echec_disque_plein;
    case EPIPE:
    case ECONNRESET: return echec_lecteur_parti;
    default: return echec_ecriture_impossible;
    }
}
