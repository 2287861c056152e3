/*
 * Turns a system error number into French words by a linear scan of a fixed table, and falls back
 * to the number itself when the table has no entry for it.
 */
#include "base/raison_systeme.h"

#include <cerrno>

namespace {

struct raison {
    int code;
    const char *texte;
};

// EMFILE and ENFILE share one text. The scan returns the first match, so a code listed twice would
// only ever show its first text.
constexpr raison raisons[] = {
    {EACCES, "permission refusée"},
    {EPERM, "opération non permise"},
    {EROFS, "système de fichiers en lecture seule"},
    {ENOENT, "fichier ou dossier introuvable"},
    {ENOTDIR, "un élément du chemin n'est pas un dossier"},
    {EISDIR, "c'est un dossier"},
    {ELOOP, "c'est un lien symbolique"},
    {ENOSPC, "plus de place sur le disque"},
    {EDQUOT, "quota de disque dépassé"},
    {EIO, "erreur d'entrée-sortie"},
    {ENAMETOOLONG, "nom trop long"},
    {EMFILE, "trop de fichiers ouverts"},
    {ENFILE, "trop de fichiers ouverts"},
    {ENOMEM, "mémoire insuffisante"},
    {EINTR, "interrompu par un signal"},
    {EFBIG, "le fichier dépasse la taille permise"},
    {EPIPE, "le lecteur est parti (tube fermé)"},
};

}  // namespace

std::string raison_systeme(int code)
{
    for (const raison &r : raisons)
        if (r.code == code) return r.texte;
    return "erreur système n° " + std::to_string(code);
}
