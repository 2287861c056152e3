#pragma once

#include <cstddef>
#include <string>

// The whole content of a file into texte; 0, or the errno of the failure.
// A model and its series are regular files read once at the first access:
// anything else (a FIFO, a device) is refused at once with pas_ordinaire,
// never waited on; beyond taille_maximale bytes the answer is EFBIG.
inline constexpr std::size_t taille_maximale = 64u << 20;
inline constexpr int pas_ordinaire = -1;
int lire_fichier_texte(const char *chemin, std::string &texte);
int lire_descripteur(int fd, std::string &texte);

// The reason for a code of lire_fichier_texte, as the system words it.
std::string raison_lecture(int code);
