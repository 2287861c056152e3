#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Where the rows go: standard output or a file, one write per row. A run's
// rows never wait for their reader (its end comes on schedule, the end
// actions with it): what a pipe, a socket or a terminal has no room for is
// queued within a bound and goes out, in order, as the reader takes it.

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

// The lines a stalled reader never got: abandoned after a stop (ECANCELED),
// or not kept because the queue was full, or queued when a write failed.
std::uint64_t lignes_perdues();

// The most the queue holds for a reader that does not read, in bytes.
void borner_file_sortie(std::size_t octets);

// Hands one row to the output without ever waiting for its reader: what
// the output has no room for now is queued, and a row that does not fit
// in the queue is lost and counted. A regular file is written at once, as
// by ecrire_ligne_entiere. Returns 0, or the errno of a failure (of this
// row or of one queued earlier: the queue is then dropped, its rows
// counted lost), with coupee set when a row went out cut.
int deposer_ligne(std::string_view ligne, bool &coupee);

// The same for a reading of the moment (a trigger's input while awaited):
// dropped, uncounted, when rows are still queued before it, since it would
// come stale.
int deposer_passagere(std::string_view ligne, bool &coupee);

// Writes what is queued as far as the output takes it now. Returns 0 or the
// errno of a failure.
int pousser_sortie(bool &coupee);

// Waits until everything queued went out, as the reader takes it, or until
// a stop's grace is over: the rows left are then lost and counted, and
// ECANCELED returned. Returns 0 or the errno of a failure.
int vider_sortie(bool &coupee);

// What an errno means, in French, for the messages of this program.
std::string raison_en_francais(int code);

// Closes a file opened by ouvrir_sortie (a network file system may report a
// write error only here). Returns 0 or the errno.
int fermer_sortie();
