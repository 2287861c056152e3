#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Where the rows go: standard output or a file, one write per row.

// Opens FICHIER for writing (created, or emptied), or takes standard output
// for "-". A FIFO waits for its reader until `abandon` says to give up
// (EINTR then). Returns 0, or the errno of the failure.
int ouvrir_sortie(const std::string &fichier, bool (*abandon)());

// True once ouvrir_sortie has opened the output.
bool sortie_ouverte();

// True when the output is a pipe, FIFO or socket whose reader has closed its
// end: nothing written from now on can be read.
bool lecteur_parti();

// Writes all the bytes to fd, retrying what a signal interrupted, until a
// stop was asked and its grace is over (arret_presse): a write that cannot
// proceed then is abandoned, and ECANCELED returned. fait tells how many
// bytes went out. Returns 0 or the errno of the failure.
int ecrire_ou_abandonner(int fd, std::string_view octets, std::size_t &fait);

// Hands one whole row to the system. A pipe's reader sees it at once. On a
// failure (full disk, vanished reader, file-size limit) returns the errno,
// with coupee set when the system took the row's beginning before refusing
// the rest: nothing written is ever removed, so that row stays cut.
int ecrire_ligne_entiere(std::string_view ligne, bool &coupee);

// The lines abandoned so far (ECANCELED): what a stalled reader never got.
std::uint64_t lignes_perdues();

// What an errno means, in French, for the messages of this program.
std::string raison_en_francais(int code);

// Closes a file opened by ouvrir_sortie (a network file system may report a
// write error only here). Returns 0 or the errno.
int fermer_sortie();
