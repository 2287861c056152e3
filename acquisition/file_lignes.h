#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

// The rows a reader has not taken yet, in order, within a bound in bytes:
// a stalled reader costs at most that much memory, never the whole run. The
// first row may have gone out in part already (a write takes what the
// output has room for); the rest of it always stays, so that no row is cut
// by the queue itself.
class file_lignes {
public:
    explicit file_lignes(std::size_t borne = 0) : borne_(borne) {}

    void borner(std::size_t borne) { borne_ = borne; }
    std::size_t borne() const { return borne_; }

    // Queues a row whose first `deja` bytes went out (then the row is the
    // only one, and is always kept). False when it does not fit: the row is
    // not kept.
    bool ajouter(std::string_view ligne, std::size_t deja = 0);

    // The next bytes to write, at most `place`, in `tampon`: whole rows
    // while they fit, or the start of the first when it alone is longer.
    // Returns how many.
    std::size_t lot(char *tampon, std::size_t place) const;

    // The first n bytes went out.
    void retirer(std::size_t octets);

    // Drops what is left. Returns how many rows were not written whole;
    // `entamee` tells whether the first of them had begun to go out (it
    // stays cut where it was read).
    std::uint64_t abandonner(bool &entamee);

    bool vide() const { return longueurs_.empty(); }
    std::size_t octets() const { return octets_.size(); }
    std::size_t lignes() const { return longueurs_.size(); }
    // The first row has gone out in part.
    bool entamee() const { return deja_ > 0; }

private:
    std::size_t borne_;
    std::deque<char> octets_;            // what is left to write, the first row's sent part removed
    std::deque<std::size_t> longueurs_;  // each row's length, whole
    std::size_t deja_ = 0;               // bytes of the first row already out
};
