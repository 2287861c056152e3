#pragma once

#include <cstddef>

// Standard output through the program's own 128-byte buffer on fd 1.
// A failed write is not raised where it happens: its code waits for the
// output test that follows the line.
//
// What a run guarantees on its output: each line reaches the system in one
// write() (a result line fits the buffer; a failure text goes as one block),
// no byte the system accepted is ever taken back, and any write that may have
// left a byte out (an error, or fewer bytes accepted than given) leaves an
// output error pending, so that the run ends with status 1.

// The program's own output error codes, where the system names none.
inline constexpr int code_ecriture_courte = 101;      // fewer bytes accepted than given
inline constexpr int code_vidage_impossible = 103;    // a line ended on an unusable fd 1
inline constexpr int code_ecriture_impossible = 105;  // a write to an unusable fd 1

void ecrire_octets(const char *octets, std::size_t longueur);
void ecrire_texte(const char *texte);  // up to its terminating zero
// Bytes that must reach the system in one write() (a whole failure text with
// its line end), after anything already held in the buffer.
void ecrire_d_un_bloc(const char *octets, std::size_t longueur);
// CR LF, then the buffer is handed to the system at once, for every kind of
// standard output, so that the output test sees a failed write.
void fin_ligne();
void vider_sortie();
// Raises "EInOutError" when an output error is pending, and clears it.
void test_sortie();
// The pending output error code, 0 when none; for the reporting step.
int erreur_sortie_en_attente();
void oublier_erreur_sortie();

// For tests: forget the buffer and the state of fd 1, as at start-up.
void reinitialiser_sortie();
