#include "simulation/serie_csv.h"

#include <algorithm>

#include "simulation/expression.h"

namespace {

// The records of a CSV text, RFC 4180 quoting, one at a time: a field is
// read into one buffer that keeps its room, so that a row costs no
// allocation.
struct lecteur_csv {
    std::string_view t;
    char sep;
    std::size_t p = 0;
    int numero = 1;          // the line at p
    std::string champ = {};

    // Reads the record at p and hands each field to garder(k, champ); its
    // first line goes to ligne and its field count to nombre. False when a
    // quote is never closed.
    template <class F>
    bool suivant(F &&garder, int &ligne, std::size_t &nombre, bool &vide, std::string &erreur)
    {
        ligne = numero;
        nombre = 0;
        vide = false;
        for (;;) {
            champ.clear();
            if (p < t.size() && t[p] == '"') {
                ++p;
                for (;;) {
                    if (p >= t.size()) {
                        erreur = std::to_string(ligne) + ": guillemet fermant manquant";
                        return false;
                    }
                    if (t[p] == '"') {
                        if (p + 1 < t.size() && t[p + 1] == '"') {
                            champ += '"';
                            p += 2;
                            continue;
                        }
                        ++p;
                        break;
                    }
                    if (t[p] == '\n') ++numero;
                    champ += t[p++];
                }
            }
            std::size_t debut = p;
            while (p < t.size() && t[p] != sep && t[p] != '\n') ++p;
            champ.append(t.substr(debut, p - debut));
            if (!champ.empty() && champ.back() == '\r') champ.pop_back();
            if (nombre == 0) vide = champ.empty();
            garder(nombre, champ);
            ++nombre;
            bool fin = p >= t.size() || t[p] == '\n';
            ++p;
            if (fin) break;
        }
        ++numero;
        vide = vide && nombre == 1;
        return true;
    }
};

std::string sans_unite(const std::string &entete)
{
    // "connecteur A, voie 1 (V)" is also found as "connecteur A, voie 1".
    if (entete.ends_with(")")) {
        std::size_t o = entete.rfind(" (");
        if (o != std::string::npos) return entete.substr(0, o);
    }
    return entete;
}

std::string_view sans_blancs(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

enum class lecture_valeur { nombre, manque, incorrect };

// A value of the series. Empty, or an infinity as older files wrote a value
// that was no number, is a gap in the record.
lecture_valeur valeur_csv(std::string_view brut, char sep, std::string &tampon, double &v)
{
    std::string_view s = sans_blancs(brut);
    if (s.empty()) return lecture_valeur::manque;
    bool negatif = s[0] == '-';
    if (s[0] == '-' || s[0] == '+') s.remove_prefix(1);
    if (s.size() == 3 && (s[0] | 0x20) == 'i' && (s[1] | 0x20) == 'n' && (s[2] | 0x20) == 'f')
        return lecture_valeur::manque;
    if (sep == ';' && s.find(',') != std::string_view::npos) {
        tampon.assign(s);
        std::replace(tampon.begin(), tampon.end(), ',', '.');
        s = tampon;
    }
    if (!nombre_exact(s, v)) return lecture_valeur::incorrect;
    if (negatif) v = -v;
    return lecture_valeur::nombre;
}

}  // namespace

bool lire_serie(std::string_view texte, int colonne, const std::string &nom, serie_modele &serie, std::string &erreur,
                std::size_t lignes_permises)
{
    serie = serie_modele{};
    if (texte.starts_with("\xEF\xBB\xBF")) texte.remove_prefix(3);
    // The separator is the first `,` or `;` of the header outside quotes.
    char sep = ',';
    bool guillemets = false;
    for (char c : texte) {
        if (c == '\n') break;
        if (c == '"') guillemets = !guillemets;
        if (!guillemets && (c == ',' || c == ';')) {
            sep = c;
            break;
        }
    }
    lecteur_csv csv{texte, sep};
    int ligne;
    std::size_t nombre;
    bool vide = true;
    std::vector<std::string> entete;
    while (vide && csv.p < texte.size()) {
        entete.clear();
        if (!csv.suivant([&](std::size_t, const std::string &c) { entete.push_back(c); }, ligne, nombre, vide,
                         erreur))
            return false;
    }
    if (vide) {
        erreur = "1: fichier vide";
        return false;
    }
    // The recorder's two last columns bound each row's sampling: they are
    // no values, neither by index nor by name.
    std::size_t largeur = entete.size();
    if (largeur >= 4 && entete[largeur - 2] == "avant (s)" && entete[largeur - 1] == "douteuse") largeur -= 2;
    std::size_t indice = 0;
    if (colonne > 0) {
        indice = static_cast<std::size_t>(colonne);
        if (indice >= largeur) {
            erreur = "1: pas de colonne " + std::to_string(colonne) + " : " + std::to_string(largeur - 1) +
                     " colonne(s) de valeurs";
            return false;
        }
    } else {
        for (std::size_t i = 1; i < largeur && indice == 0; ++i)
            if (entete[i] == nom || sans_unite(entete[i]) == nom) indice = i;
        if (indice == 0) {
            erreur = "1: pas de colonne " + entre_guillemets(nom);
            return false;
        }
    }
    // One row a line at most: the room for the numbers is taken once.
    // The reader steps past the end after a last record with no line end.
    std::size_t reste = std::min(csv.p, texte.size());
    std::size_t lignes = static_cast<std::size_t>(std::count(texte.begin() + static_cast<std::ptrdiff_t>(reste),
                                                             texte.end(), '\n')) + 1;
    lignes = std::min(lignes, lignes_permises);
    serie.temps.reserve(lignes);
    serie.valeurs.reserve(lignes);
    std::string champ_temps, champ_valeur, tampon;
    while (csv.p < texte.size()) {
        auto garder = [&](std::size_t k, const std::string &c) {
            if (k == 0) champ_temps = c;
            else if (k == indice) champ_valeur = c;
        };
        if (!csv.suivant(garder, ligne, nombre, vide, erreur)) return false;
        if (vide) continue;
        if (nombre <= indice) {
            erreur = std::to_string(ligne) + ": " + std::to_string(nombre) + " champ(s), la colonne en demande " +
                     std::to_string(indice + 1);
            return false;
        }
        double t, v;
        if (valeur_csv(champ_temps, sep, tampon, t) != lecture_valeur::nombre) {
            erreur = std::to_string(ligne) + ": nombre incorrect " + entre_guillemets(champ_temps);
            return false;
        }
        lecture_valeur lu = valeur_csv(champ_valeur, sep, tampon, v);
        if (lu == lecture_valeur::incorrect) {
            erreur = std::to_string(ligne) + ": nombre incorrect " + entre_guillemets(champ_valeur);
            return false;
        }
        if (!serie.temps.empty() && t < serie.temps.back()) {
            erreur = std::to_string(ligne) + ": le temps recule";
            return false;
        }
        if (lu == lecture_valeur::manque) continue;
        if (serie.temps.size() >= lignes_permises) {
            erreur = std::to_string(ligne) + ": trop de mesures : les séries d'un modèle en comptent au plus " +
                     std::to_string(lignes_maximum_series) + " en tout";
            return false;
        }
        serie.temps.push_back(t);
        serie.valeurs.push_back(v);
    }
    if (serie.temps.empty()) {
        erreur = "2: aucune mesure";
        return false;
    }
    return true;
}
