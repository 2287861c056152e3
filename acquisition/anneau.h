#pragma once

#include <cstddef>
#include <vector>

// The readings kept before a trigger (scans or edges): the last `capacite`
// of them, in a ring allocated once at the start, which never grows however
// long the wait.
template <class R>
class anneau {
public:
    // Every place a copy of `modele` (a scan's row already sized).
    explicit anneau(std::size_t capacite, const R &modele = R{}) : places_(capacite, modele) {}

    // The place of the next reading, the oldest dropped when full; nullptr
    // when nothing is kept.
    R *garder()
    {
        if (places_.empty()) return nullptr;
        std::size_t place;
        if (taille_ < places_.size()) {
            place = (premier_ + taille_) % places_.size();
            ++taille_;
        } else {
            place = premier_;
            premier_ = (premier_ + 1) % places_.size();
        }
        return &places_[place];
    }

    std::size_t taille() const { return taille_; }

    // The i-th reading kept, oldest first (i < taille()).
    const R &operator[](std::size_t rang) const { return places_[(premier_ + rang) % places_.size()]; }

private:
    std::vector<R> places_;
    std::size_t premier_ = 0;  // the oldest kept
    std::size_t taille_ = 0;
};
