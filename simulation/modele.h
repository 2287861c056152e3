#pragma once

// The model of the simulated card: a small text file that says what is
// plugged into each input, one line `ENTREE = EXPRESSION` per input.
//
//   ead0 .. ead7          analog inputs, in volts (raw value = volts x 1000)
//   eb0 .. eb7            digital inputs, 1 where the expression is above 0.5
//   capteur_a, capteur_b  sensor codes 0..255 (capteur_a is also inputs 8..15)
//
// An expression joins numbers, `t` (seconds since time zero), signals and
// wiring with + - * / and parentheses:
//   sinus(a, f) carre(a, f) triangle(a, f) rampe(pente) charge(v, tau)
//   decharge(v, tau) bruit(ecart_type, graine) fichier("serie.csv", colonne)
//   sortie (volts of the analog output)  ligne(n) (output line n, 0 or 1)
// The arguments of a signal are constants, checked when the file is read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A recorded series: times in seconds, increasing, and one value column.
struct serie_modele {
    std::vector<double> temps;
    std::vector<double> valeurs;
};

enum class genre_noeud : std::uint8_t {
    nombre, temps, sortie, ligne,
    plus, moins, fois, divise, oppose,
    sinus, carre, triangle, rampe, charge, decharge, bruit, fichier,
};

// One node of an expression; the children are indexes in the same table.
struct noeud_modele {
    genre_noeud genre;
    double a = 0, b = 0;     // value of a number, or the signal's constants
    int gauche = -1, droite = -1;
    int serie = -1;          // fichier: index in modele::series
};

struct modele {
    std::vector<noeud_modele> noeuds;
    std::vector<serie_modele> series;
    int ead[8] = {-1, -1, -1, -1, -1, -1, -1, -1};  // root node, -1: reads 0
    int eb[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    std::uint8_t capteur_a = 0, capteur_b = 0;
};

// What a run knows at the moment of a read.
struct instant_modele {
    double t;              // seconds since time zero
    double sortie;         // volts of the analog output
    std::uint8_t lignes;   // the latched byte of the output lines' port
};

// A fault of a model file: its line (0 when it concerns the whole file) and
// what is wrong, in words for the one who wrote it.
struct faute_modele {
    int ligne = 0;
    std::string message;
};

// Reads the text of a model. dossier is where the model lives: a relative
// file name in fichier() is looked up there. False and the first fault when
// the text is not a model.
bool lire_modele(std::string_view texte, const std::string &dossier, modele &m, faute_modele &faute);

// Reads a recorded series from CSV text (header row, `,` or `;` separator,
// decimal comma with `;`, time in the first column). colonne is the 1-based
// index among the value columns, or 0 with nom naming the column.
bool lire_serie(std::string_view texte, int colonne, const std::string &nom, serie_modele &s,
                std::string &erreur);

double evaluer(const modele &m, int racine, const instant_modele &i);

// The raw converter value of an analog input and the byte of digital inputs 0-7.
std::uint16_t brut_modele(const modele &m, int voie, const instant_modele &i);
std::uint8_t entrees_modele(const modele &m, const instant_modele &i);
