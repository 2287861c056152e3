#pragma once

#include <string>
#include <string_view>
#include <vector>

// A calibration: one UTF-8 text file that says how one sensor's volts become
// its quantity, with the reference points it was made from, so that a run
// that used it can be checked later.
//
//   capteur : 18
//   étiquette : banc 3
//   grandeur : température
//   symbole : θ
//   unité : °C
//   modèle : affine                (or: polynome 2, polynome 3)
//   coefficients : -25 100         (θ = -25 + 100 × U)
//   point : 0.45 20 0.0004 0       (reading in V, reference, spread of the readings in V, residual)
//   point : 0.65 40 0.0003 0
//   date : 2026-12-03T10:15:00+01:00
//   auteur : Mme Martin
//
// A line starting with `#` is a comment. The coefficients must be the least
// squares fit of the points and the residuals what they leave: a file edited
// by hand in one place and not the others is refused whole.

struct point_etalonnage {
    double lecture = 0;    // mean reading, volts
    double reference = 0;  // the reference value, in the quantity's unit
    double ecart = 0;      // standard deviation of the readings, volts
    double residu = 0;     // fit(lecture) - reference
};

struct etalonnage {
    int code = 0;
    std::string etiquette, grandeur, symbole, unite;
    int degre = 1;
    std::vector<double> coefficients;  // c0, c1, ...: quantity = c0 + c1 U + ...
    std::vector<point_etalonnage> points;
    std::string date, auteur;
    // Where it was read from, and the SHA-256 of its bytes.
    std::string chemin, empreinte;
};

// Reads a calibration's text. False, with the line (0: the whole file) and
// the reason in French; e is then left empty.
bool lire_etalonnage(std::string_view texte, etalonnage &etalonnage_lu, int &ligne, std::string &raison);

// Reads the file. False with "FICHIER:LIGNE: raison" (or "FICHIER : raison").
bool charger_etalonnage(const std::string &chemin, etalonnage &etalonnage_lu, std::string &message);

// The least squares polynomial of this degree through the points; false when
// the readings cannot give one (fewer distinct readings than coefficients).
bool ajuster(const std::vector<point_etalonnage> &points, int degre, std::vector<double> &coefficients);

// The folders searched, the user's first:
// $XDG_DATA_HOME/travonel/etalonnages (~/.local/share/...), then the lab's,
// $TRAVONEL_ETALONNAGES_LABO or /etc/travonel/etalonnages.
std::vector<std::string> dossiers_etalonnages();

// The calibration used for a code when none is named: the newest valid one
// of the user's folder, else of the lab's. Files that do not read are
// skipped, each said in avertissements. False when there is none.
bool etalonnage_par_defaut(int code, etalonnage &etalonnage_lu, std::vector<std::string> &avertissements);
