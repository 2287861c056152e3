#pragma once

// Where the series that a model names come from: the file system for the
// simulated card, memory for the fuzz target and the tests.

#include <string>

struct fournisseur_fichiers {
    virtual ~fournisseur_fichiers() = default;
    // The whole text of the file at chemin; false with the reason, in
    // French, when there is none to give.
    virtual bool lire(const std::string &chemin, std::string &texte, std::string &raison) = 0;
};

// Regular files only: a FIFO or a device is refused without waiting on it.
struct fichiers_du_systeme : fournisseur_fichiers {
    bool lire(const std::string &chemin, std::string &texte, std::string &raison) override;
};
