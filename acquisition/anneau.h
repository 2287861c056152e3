#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The scans kept before a trigger: the last `capacite` of them, in a ring
// allocated once at the start, which never grows however long the wait.
struct anneau {
    std::size_t colonnes = 0;
    std::size_t capacite = 0;
    std::size_t premier = 0;  // the oldest scan kept
    std::size_t taille = 0;
    std::vector<std::int64_t> debuts;  // each scan's time (ns, monotonic)
    std::vector<double> valeurs;       // capacite rows of `colonnes` values
};

void preparer_anneau(anneau &a, std::size_t capacite, std::size_t colonnes);

// Keeps this scan, dropping the oldest when full.
void garder_scan(anneau &a, std::int64_t debut, const double *valeurs);

// The i-th scan kept, oldest first (i < taille).
std::int64_t debut_scan(const anneau &a, std::size_t i);
const double *valeurs_scan(const anneau &a, std::size_t i);
