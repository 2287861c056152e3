#pragma once

// The outputs that the card latches, kept from one run to the next for a
// model, with the dated history of their writes once the model's circuits
// need it (the record: simulation/enregistrement_etat.h). They live in a
// small file beside the model (.NOM.etat), or in the user's runtime folder
// when the model's folder cannot take it.
//
// The file is used only when it is a regular file of the caller's with a
// single link. Anything else found there (another user's file, a link, a
// FIFO, a file the caller may not write) is left alone: the run keeps its
// outputs in the runtime folder and says so on standard error, once.
//
// Every access takes a lock on the file, so two runs at the same time never
// see or leave a half-written record. A read of the lines keeps the lock
// until this run's next access to the card, which is the driver's write of
// the changed lines: a run holds it only between two consecutive port
// accesses and waits for no other lock meanwhile, so no run can deadlock,
// and a concurrent change to another line is never lost.

#include <cstdint>
#include <string>

#include "simulation/enregistrement_etat.h"

// Opens (creating it if needed) the state file of the model at chemin;
// historique: the model's circuits need the writes' history. False with the
// reason when no place can take it.
bool ouvrir_etat(const std::string &chemin_modele, bool historique, std::string &erreur);
// Where the state lives, once opened (for the documentation and the tests).
const std::string &chemin_etat();
etat_modele lire_etat();
// The whole record, history included; valid until the next call. change:
// the record differs from the one the last call read (a series reads it at
// every sample, and it seldom changes).
const historique_etat &lire_historique(bool &change);
// The outputs, the lock kept for the write that follows (or relacher_etat).
etat_modele retenir_etat();
void relacher_etat();
void ecrire_sortie_etat(std::uint8_t octet);
void ecrire_lignes_etat(std::uint8_t bits);
void fermer_etat();
