#pragma once

#include <cstddef>
#include <string>

// The whole content of a file into texte; 0, or the errno of the failure.
// A model and its series are small files read once at the first access;
// beyond taille_maximale bytes (a device, a wrong file) the answer is EFBIG.
inline constexpr std::size_t taille_maximale = 64u << 20;
int lire_fichier_texte(const char *chemin, std::string &texte);
int lire_descripteur(int fd, std::string &texte);
