/*
 * Reads calibration files made of « clé : valeur » lines into an etalonnage, and refuses any whose
 * coefficients are not the least squares fit of its points. lire_etalonnage splits the text into
 * lines, lire_ligne checks each one and ranger_valeur stores it, while lecture_etalonnage records
 * the line on which each key came. Once the whole text is read, verifier_ajustement refits the
 * points with ajuster and compares the result. charger_etalonnage adds the absolute path and the
 * SHA-256 of the file's bytes. etalonnage_par_defaut scans the folders of dossiers_etalonnages for
 * the newest valid file with a given code.
 */
#include "acquisition/etalonnage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <set>

#include "acquisition/capteurs_table.h"
#include "acquisition/empreinte.h"
#include "acquisition/texte.h"

#ifndef TRAVONEL_ETALONNAGES_LABO
// Build-time default for the lab's folder; at run time, the environment variable of the same name
// replaces it when it holds an absolute path.
#define TRAVONEL_ETALONNAGES_LABO "/etc/travonel/etalonnages"
#endif

namespace {

// Highest degree lire_modele accepts; since « polynome » takes a single digit, this also bounds
// ajuster at six unknowns.
constexpr int degre_maximal = 5;

// The keys, each with its written forms (with or without accents).
struct cle {
    const char *nom;
    const char *autre;
};
// The position in this table is the key's index everywhere: ranger_valeur switches on it,
// lignes_cles is indexed by it, missing keys are reported in this order, and cle_point must stay
// the index of « point ».
constexpr cle cles[] = {
    {"capteur", nullptr}, {"étiquette", "etiquette"}, {"grandeur", nullptr}, {"symbole", nullptr},
    {"unité", "unite"},   {"modèle", "modele"},       {"coefficients", nullptr}, {"point", nullptr},
    {"date", nullptr},    {"auteur", nullptr},
};
constexpr std::size_t nombre_cles = sizeof cles / sizeof cles[0];
constexpr std::size_t cle_point = 7;

// Index of the key written exactly as either form, case included, or -1 for an unknown key.
int indice_cle(std::string_view k)
{
    for (std::size_t i = 0; i < nombre_cles; ++i)
        if (k == cles[i].nom || (cles[i].autre != nullptr && k == cles[i].autre)) return static_cast<int>(i);
    return -1;
}

// True when the n characters from debut are all ASCII digits; also false when the text is too
// short to hold them.
bool chiffres(std::string_view t, std::size_t debut, std::size_t n)
{
    if (t.size() < debut + n) return false;
    for (std::size_t i = debut; i < debut + n; ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

// AAAA-MM-JJ, optionally followed by THH:MM and anything after.
bool date_valide(std::string_view d)
{
    if (!chiffres(d, 0, 4) || d.size() < 10 || d[4] != '-' || !chiffres(d, 5, 2) || d[7] != '-' || !chiffres(d, 8, 2))
        return false;
    // The day is only checked against 1..31, whatever the month.
    int mois = (d[5] - '0') * 10 + (d[6] - '0'), jour = (d[8] - '0') * 10 + (d[9] - '0');
    if (mois < 1 || mois > 12 || jour < 1 || jour > 31) return false;
    if (d.size() == 10) return true;
    // After the date comes T, two digits, a colon and two digits; whatever follows, such as
    // seconds and an offset in 2026-12-03T10:15:00+01:00, is not checked.
    return d[10] == 'T' && chiffres(d, 11, 2) && d.size() >= 16 && d[13] == ':' && chiffres(d, 14, 2);
}

// Fit and file agree within what a written shortest decimal loses.
bool proches(double a, double b, double echelle) { return std::fabs(a - b) <= 1e-6 * (1 + std::fabs(echelle)); }

}  // namespace

bool ajuster(const std::vector<point_etalonnage> &points, int degre, std::vector<double> &coefficients)
{
    // Example from the header's file: the points (0.45, 20) and (0.65, 40) at degree 1 give two
    // unknowns, solved as c0 = -25 and c1 = 100.
    const std::size_t n = static_cast<std::size_t>(degre) + 1;
    std::set<double> distinctes;
    for (const point_etalonnage &p : points) distinctes.insert(p.lecture);
    // Repeated readings count once, so three points at only two readings cannot fix a degree 2
    // polynomial.
    if (degre < 1 || distinctes.size() < n) return false;
    // Normal equations in extended precision: degrees up to 5 on readings
    // within a volt stay well conditioned enough for that.
    std::vector<std::vector<long double>> m(n, std::vector<long double>(n + 1, 0));
    // Builds the normal equations: m[i][j] sums lecture^(i+j) and the last column sums lecture^i ×
    // reference, so row i stands for coefficient c_i.
    for (const point_etalonnage &p : points) {
        std::vector<long double> puissances(2 * n, 1);
        for (std::size_t k = 1; k < 2 * n; ++k) puissances[k] = puissances[k - 1] * p.lecture;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) m[i][j] += puissances[i + j];
            m[i][n] += puissances[i] * p.reference;
        }
    }
    // Gauss-Jordan elimination with partial pivoting: each column is cleared in every other row,
    // above and below, so the matrix ends diagonal and each coefficient is its row's last entry
    // divided by its pivot.
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
        if (m[pivot][c] == 0) return false;
        std::swap(m[c], m[pivot]);
        for (std::size_t r = 0; r < n; ++r) {
            if (r == c) continue;
            long double f = m[r][c] / m[c][c];
            for (std::size_t j = c; j <= n; ++j) m[r][j] -= f * m[c][j];
        }
    }
    coefficients.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) coefficients[i] = static_cast<double>(m[i][n] / m[i][i]);
    // On this false return, coefficients already holds the non-finite result.
    for (double c : coefficients)
        if (!std::isfinite(c)) return false;
    return true;
}

namespace {

// What the lines gave beside the calibration itself: where each key was
// (for the refusals that name a line) and the coefficients as written.
struct lecture_etalonnage {
    // The line where each key was given, 0 while it is absent (lines count from 1); for « point »,
    // the line of the latest one.
    int lignes_cles[nombre_cles] = {};
    int ligne_coefficients = 0;
    // One line per stored point, in the same order as etalonnage::points, so that a wrong residual
    // can be reported on its own line.
    std::vector<int> lignes_points;
    // Kept apart from the result until every check passes, and moved into it only then.
    std::vector<double> coefficients;
};

// Each reader of a value returns the reason for refusing it, empty when
// it is accepted.

std::string lire_code(std::string_view valeur, etalonnage &etalonnage_lu)
{
    double code;
    // Digits only, so a sign, a decimal point or a blank is refused before nombre_point runs; the
    // value is never empty here, because lire_ligne refuses an empty value first.
    if (valeur.find_first_not_of("0123456789") != std::string_view::npos || !nombre_point(valeur, code) || code > 255)
        return "code de capteur incorrect « " + texte_affichable(valeur) + " » (un entier de 0 à 255)";
    etalonnage_lu.code = static_cast<int>(code);
    return {};
}

std::string lire_modele(std::string_view valeur, etalonnage &etalonnage_lu)
{
    std::vector<std::string_view> m = mots(valeur);
    // « affine » is degree 1; « polynome » or « polynôme » takes one digit from 1 to
    // degre_maximal, so « polynome 3 » gives degree 3 and four coefficients.
    if (m.size() == 1 && m[0] == "affine") {
        etalonnage_lu.degre = 1;
    } else if (m.size() == 2 && (m[0] == "polynome" || m[0] == "polynôme") && m[1].size() == 1 && m[1][0] >= '1' &&
               m[1][0] <= '0' + degre_maximal) {
        etalonnage_lu.degre = m[1][0] - '0';
    } else {
        return "modèle inconnu « " + texte_affichable(valeur) + " » (affine, ou polynome 2 à polynome " +
               std::to_string(degre_maximal) + ")";
    }
    return {};
}

std::string lire_coefficients(std::string_view valeur, std::vector<double> &coefficients)
{
    // Appends every coefficient; whether their count suits the model is checked only after the
    // whole file is read, since « modèle » may come later.
    for (std::string_view m : mots(valeur)) {
        double c;
        if (!nombre_point(m, c))
            return "coefficient incorrect « " + texte_affichable(m) + " » (les décimales suivent un point)";
        coefficients.push_back(c);
    }
    return {};
}

std::string lire_point(std::string_view valeur, etalonnage &etalonnage_lu)
{
    std::vector<std::string_view> m = mots(valeur);
    double x[4];
    if (m.size() != 4) return "un point s'écrit avec 4 nombres : lecture (V), référence, écart-type (V), résidu";
    for (std::size_t j = 0; j < 4; ++j)
        if (!nombre_point(m[j], x[j]))
            return "nombre incorrect « " + texte_affichable(m[j]) + " » (les décimales suivent un point)";
    if (x[2] < 0) return "un écart-type n'est jamais négatif";
    // Stored only when all four numbers read and the spread is not negative.
    etalonnage_lu.points.push_back({x[0], x[1], x[2], x[3]});
    return {};
}

// Stores the value of the key of index `cle`, read at line `ligne`.
std::string ranger_valeur(std::size_t cle, std::string_view valeur, etalonnage &etalonnage_lu,
                          lecture_etalonnage &lecture, int ligne)
{
    switch (cle) {
    case 0: return lire_code(valeur, etalonnage_lu);
    case 1: etalonnage_lu.etiquette = valeur; break;
    case 2: etalonnage_lu.grandeur = valeur; break;
    case 3: etalonnage_lu.symbole = valeur; break;
    case 4: etalonnage_lu.unite = valeur; break;
    case 5: return lire_modele(valeur, etalonnage_lu);
    case 6:
        // The line is kept before parsing, so that a wrong count can be reported on it later.
        lecture.ligne_coefficients = ligne;
        return lire_coefficients(valeur, lecture.coefficients);
    case 7:
        if (std::string raison = lire_point(valeur, etalonnage_lu); !raison.empty()) return raison;
        // Pushed only after lire_point has stored its point, which keeps lignes_points aligned
        // with points.
        lecture.lignes_points.push_back(ligne);
        break;
    case 8:
        if (!date_valide(valeur))
            return "date incorrecte « " + texte_affichable(valeur) + " » (AAAA-MM-JJ ou AAAA-MM-JJTHH:MM…)";
        etalonnage_lu.date = valeur;
        break;
    case 9: etalonnage_lu.auteur = valeur; break;
    default: break;
    }
    return {};
}

// One line of the file, the `ligne`th: a comment, a blank, or « clé : valeur ».
std::string lire_ligne(std::string_view contenu, etalonnage &etalonnage_lu, lecture_etalonnage &lecture, int ligne)
{
    // UTF-8 is checked on the raw line, before any trimming.
    if (!utf8_valide(contenu)) return "la ligne n'est pas en UTF-8";
    contenu = sans_blancs(contenu);
    if (contenu.empty() || contenu[0] == '#') return {};
    // Splits at the first colon only, so a value keeps its own colons: « date :
    // 2026-12-03T10:15:00+01:00 » gives the key « date » and the whole timestamp.
    std::size_t deux_points = contenu.find(':');
    if (deux_points == std::string_view::npos) return "« clé : valeur » attendu";
    std::string_view nom = sans_blancs(contenu.substr(0, deux_points));
    std::string_view valeur = sans_blancs(contenu.substr(deux_points + 1));
    int i = indice_cle(nom);
    if (i < 0)
        return "clé inconnue « " + texte_affichable(nom) +
               " » (capteur, étiquette, grandeur, symbole, unité, modèle, coefficients, point, date, auteur)";
    auto cle = static_cast<std::size_t>(i);
    // Every key except « point » may appear once, and the refusal names the earlier line.
    if (cle != cle_point && lecture.lignes_cles[cle] != 0)
        return std::string(cles[cle].nom) + " est déjà donné ligne " + std::to_string(lecture.lignes_cles[cle]);
    lecture.lignes_cles[cle] = ligne;
    if (valeur.empty()) return std::string(cles[cle].nom) + " sans valeur";
    return ranger_valeur(cle, valeur, etalonnage_lu, lecture, ligne);
}

// Once every line is read: every key given, and the coefficients and
// residuals those the points give. Sets `ligne` to the line a refusal
// names (left 0 for the whole file).
std::string verifier_ajustement(const etalonnage &etalonnage_lu, const lecture_etalonnage &lecture, int &ligne)
{
    // Missing keys are checked in table order, so only the first missing one is named, and ligne
    // stays 0.
    for (std::size_t u = 0; u < nombre_cles; ++u)
        if (lecture.lignes_cles[u] == 0) return std::string("il manque « ") + cles[u].nom + " »";
    const std::size_t n = static_cast<std::size_t>(etalonnage_lu.degre) + 1;
    if (lecture.coefficients.size() != n) {
        ligne = lecture.ligne_coefficients;
        return "le modèle veut " + std::to_string(n) + " coefficients, " +
               std::to_string(lecture.coefficients.size()) + " donnés";
    }
    std::vector<double> ajuste;
    // Even degree 1 needs two points; the message asks for max(2, n), for example 3 for « polynome
    // 2 ».
    if (etalonnage_lu.points.size() < 2 || !ajuster(etalonnage_lu.points, etalonnage_lu.degre, ajuste)) {
        ligne = lecture.lignes_cles[cle_point];
        return "il faut au moins " + std::to_string(std::max<std::size_t>(2, n)) +
               " points de lectures différentes pour ce modèle";
    }
    // The file's polynomial and the refit are compared at each point's reading, not coefficient by
    // coefficient; the tolerance grows with the reference, for example 2.1e-5 for a reference of
    // 20.
    for (std::size_t j = 0; j < etalonnage_lu.points.size(); ++j) {
        const point_etalonnage &p = etalonnage_lu.points[j];
        double calcule = valeur_polynome(lecture.coefficients, p.lecture);
        if (!proches(valeur_polynome(ajuste, p.lecture), calcule, p.reference)) {
            ligne = lecture.ligne_coefficients;
            return "les coefficients ne sont pas l'ajustement des points (fichier modifié ?)";
        }
        // The written residual must be the file's polynomial minus the reference: for (0.45, 20)
        // under -25 + 100 U, that is 20 - 20 = 0.
        if (!proches(calcule - p.reference, p.residu, p.reference)) {
            ligne = lecture.lignes_points[j];
            return "le résidu ne correspond pas aux coefficients (fichier modifié ?)";
        }
    }
    return {};
}

}  // namespace

bool lire_etalonnage(std::string_view texte, etalonnage &etalonnage_lu, int &ligne, std::string &raison)
{
    // Reset first so that every return leaves a defined value: empty on refusal, the full
    // calibration on success.
    etalonnage_lu = etalonnage{};
    raison.clear();
    lecture_etalonnage l;
    ligne = 0;
    // This leading three-byte prefix is dropped before the first line and does not count as a
    // line.
    if (texte.starts_with("\xEF\xBB\xBF")) texte.remove_prefix(3);
    while (!texte.empty() && raison.empty()) {
        ++ligne;
        // Lines end at '\n', and a final newline adds no empty line; the loop stops at the first
        // refusal, with ligne on that line.
        std::size_t fin = texte.find('\n');
        std::string_view contenu = texte.substr(0, fin);
        texte.remove_prefix(fin == std::string_view::npos ? texte.size() : fin + 1);
        raison = lire_ligne(contenu, etalonnage_lu, l, ligne);
    }
    if (raison.empty()) {
        ligne = 0;
        raison = verifier_ajustement(etalonnage_lu, l, ligne);
    }
    if (!raison.empty()) {
        etalonnage_lu = etalonnage{};
        return false;
    }
    etalonnage_lu.coefficients = std::move(l.coefficients);
    return true;
}

bool charger_etalonnage(const std::string &chemin, etalonnage &etalonnage_lu, std::string &message)
{
    std::string texte, raison;
    if (!lire_petit_fichier(chemin, texte, raison)) {
        message = texte_affichable(chemin) + " : " + raison;
        return false;
    }
    int ligne;
    if (!lire_etalonnage(texte, etalonnage_lu, ligne, raison)) {
        message = texte_affichable(chemin);
        if (ligne > 0) {
            message += ':';
            message += std::to_string(ligne);
            message += ": ";
        } else {
            message += " : ";
        }
        message += raison;
        return false;
    }
    // Absolute, so that the run's header names the file wherever it is read.
    char *absolu = realpath(chemin.c_str(), nullptr);
    // When realpath returns null, the path is kept as given; free on a null pointer does nothing.
    etalonnage_lu.chemin = absolu != nullptr ? absolu : chemin;
    std::free(absolu);
    // The fingerprint covers the bytes as read, the dropped prefix included, not the parsed
    // values.
    etalonnage_lu.empreinte = sha256_hex(texte);
    return true;
}

std::vector<std::string> dossiers_etalonnages()
{
    std::vector<std::string> d;
    const char *donnees = std::getenv("XDG_DATA_HOME");
    const char *maison = std::getenv("HOME");
    // A relative XDG_DATA_HOME is ignored in favour of HOME; when neither is absolute, there is no
    // user folder and only the lab's is searched.
    if (donnees != nullptr && donnees[0] == '/')
        d.push_back(std::string(donnees) + "/travonel/etalonnages");
    else if (maison != nullptr && maison[0] == '/')
        d.push_back(std::string(maison) + "/.local/share/travonel/etalonnages");
    const char *labo = std::getenv("TRAVONEL_ETALONNAGES_LABO");
    d.push_back(labo != nullptr && labo[0] == '/' ? labo : TRAVONEL_ETALONNAGES_LABO);
    return d;
}

bool etalonnage_par_defaut(int code, etalonnage &choisi, std::vector<std::string> &avertissements)
{
    for (const std::string &dossier : dossiers_etalonnages()) {
        // Folders that cannot be opened are skipped silently.
        DIR *d = opendir(dossier.c_str());
        if (d == nullptr) continue;
        std::vector<std::string> noms;
        while (dirent *x = readdir(d)) {
            std::string nom = x->d_name;
            // Keeps only .txt files that are not hidden and have a name before the extension.
            if (nom.size() > 4 && nom.ends_with(".txt") && nom[0] != '.') noms.push_back(nom);
        }
        closedir(d);
        // Sorted bytewise, so that ties in date are settled the same way on every run.
        std::sort(noms.begin(), noms.end());
        bool trouve = false;
        for (const std::string &nom : noms) {
            etalonnage e;
            std::string message;
            // Every file of the folder that does not read is reported, whatever code it holds.
            if (!charger_etalonnage(dossier + "/" + nom, e, message)) {
                avertissements.push_back("étalonnage ignoré : " + message);
                continue;
            }
            // Dates compare as text, so under one format the later date wins, and 2026-12-03T08:00
            // counts as newer than 2026-12-03.
            if (e.code != code) continue;
            // The newest; between two of the same date, the last by name.
            if (!trouve || e.date >= choisi.date) choisi = std::move(e);
            trouve = true;
        }
        // A match in the user's folder ends the search, so the lab's folder is read only when the
        // user's has none; when no folder matches, choisi is left untouched.
        if (trouve) return true;
    }
    return false;
}
