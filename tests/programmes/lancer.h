#pragma once

#include <string>
#include <vector>

// What a run of a program shows its caller.
struct issue {
    std::string sortie;  // stdout bytes
    std::string erreurs; // stderr bytes
    int statut = -1;     // exit status, or 128 + signal
};

enum class sortie_vers { tube, dev_full, fermee, tube_sans_lecteur, fichier };

struct lancement {
    std::string programme;
    std::vector<std::string> arguments;
    std::vector<std::string> environnement;  // NAME=VALUE, added to a minimal one
    sortie_vers sortie = sortie_vers::tube;
    std::vector<std::string> avant;  // a command prefix, such as setpriv ...
};

issue lancer(const lancement &demande);
// The same with standard output appended to a file (created if missing);
// l.sortie is not looked at.
issue lancer_vers_fichier(const lancement &demande, const std::string &fichier);

// A temporary file that is removed with the object.
struct fichier_temporaire {
    std::string chemin;
    fichier_temporaire();
    ~fichier_temporaire();
    std::string contenu() const;
};

// A temporary folder, removed with all it holds whatever the modes a test
// left on it.
struct dossier_temporaire {
    std::string chemin;
    dossier_temporaire();
    ~dossier_temporaire();
    dossier_temporaire(const dossier_temporaire &) = delete;
    dossier_temporaire &operator=(const dossier_temporaire &) = delete;
    std::string operator/(const std::string &nom) const { return chemin + "/" + nom; }
    void ecrire(const std::string &nom, const std::string &texte) const;
    std::string lire(const std::string &nom) const;
};

// A model file in a folder of its own: the simulated card keeps the
// outputs' state beside it. The folder is reachable by another user, for
// the runs made by nobody.
struct dossier_modele : dossier_temporaire {
    std::string modele;
    explicit dossier_modele(const std::string &texte);
};

// Runs under an address-space limit: the command prefix that sets it, and
// why such a run cannot be tested here ("" when it can: AddressSanitizer
// reserves terabytes of address space, so no limit applies under it).
std::vector<std::string> limite_de_memoire(unsigned long long octets);
std::string limite_de_memoire_impossible();

// Runs made by an ordinary user, so that file permissions hold even when the
// tests run as root: as root the runs are made by nobody through setpriv.
struct simple_utilisateur {
    std::vector<std::string> avant;  // the command prefix, empty when not root
    std::string impossible;          // why it cannot be done here, or ""
};
// `programme`, a travonel, is tried as nobody: the build may be out of
// nobody's reach.
simple_utilisateur en_simple_utilisateur(const std::string &programme);

// Whether row k of a series (times in seconds) was taken undisturbed: on its
// slot, and the next row on the next slot. A stall of the machine during a
// conversion makes the next scan late or skipped, so only such rows can be
// held to the instant they carry; the others the summary counts as late.
bool rang_a_l_heure(const std::vector<double> &temps, std::size_t rang, double periode);
