/*
 * Implements a bounded FIFO of output rows. The unsent bytes sit in one deque and the whole row
 * lengths in another, while deja_ counts the bytes of the first row already written. lot copies
 * out without changing anything, and the caller then passes the count actually written to retirer.
 */
#include "acquisition/file_lignes.h"

#include <algorithm>

bool file_lignes::ajouter(std::string_view ligne, std::size_t deja)
{
    // A row already sent whole takes no room. When deja > 0 the bound is skipped, so a partly sent
    // row is never refused. With a bound of 1000, 900 bytes in 3 rows and 8-byte lengths, a new
    // 80-byte row needs 900 + 80 + 4 × 8 = 1012 and is refused.
    if (deja >= ligne.size()) return true;
    // The bound counts what the queue really holds: the bytes and each
    // row's length.
    if (deja == 0 && octets_.size() + ligne.size() + (longueurs_.size() + 1) * sizeof(std::size_t) > borne_)
        return false;
    if (deja > 0) deja_ = deja;  // only when the queue was empty: the row is first
    octets_.insert(octets_.end(), ligne.begin() + static_cast<std::ptrdiff_t>(deja), ligne.end());
    longueurs_.push_back(ligne.size());
    return true;
}

std::size_t file_lignes::lot(char *tampon, std::size_t place) const
{
    if (longueurs_.empty()) return 0;
    std::size_t n = longueurs_.front() - deja_;
    if (n >= place) {
        n = place;
    } else {
        // With place 100 and a first row of 30 bytes left, next rows of 50 and 40 give 80: the
        // 40-byte row would overflow.
        for (std::size_t i = 1; i < longueurs_.size() && n + longueurs_[i] <= place; ++i) n += longueurs_[i];
    }
    std::copy_n(octets_.begin(), n, tampon);
    return n;
}

void file_lignes::retirer(std::size_t octets)
{
    octets = std::min(octets, octets_.size());
    octets_.erase(octets_.begin(), octets_.begin() + static_cast<std::ptrdiff_t>(octets));
    while (octets > 0 && !longueurs_.empty()) {
        std::size_t reste = longueurs_.front() - deja_;
        if (octets < reste) {
            deja_ += octets;
            return;
        }
        octets -= reste;
        longueurs_.pop_front();
        deja_ = 0;
    }
}

std::uint64_t file_lignes::abandonner(bool &entamee)
{
    entamee = deja_ > 0;
    std::uint64_t n = longueurs_.size();
    octets_.clear();
    octets_.shrink_to_fit();
    longueurs_.clear();
    deja_ = 0;
    return n;
}
