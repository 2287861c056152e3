// The table of sensors, calibration files and the digest recorded with a run.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/capteurs_table.h"
#include "acquisition/empreinte.h"
#include "acquisition/etalonnage.h"
#include "acquisition/texte.h"
#include "table_cas.h"
#include "driver/capteurs.h"

namespace {

// Digests are compared with fixed expected hex strings: empty input, three bytes, a message near a
// 64-byte block boundary, and a million bytes spanning many blocks.
TEST(Empreinte, VecteursConnus)
{
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the first block's tail.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Reads the whole file as bytes. Binary mode keeps line ends and any CP1252 bytes exactly as
// stored.
std::string fichier(const char *chemin)
{
    std::ifstream f(chemin, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Every code from 0 to 40 must have an entry. Its name must equal the driver's name for that code,
// converted from CP1252 to UTF-8 and passed through sans_blancs. Each entry's range must also be
// increasing.
TEST(TableCapteurs, LeFichierInstalleNommeLesCodesCommeLaCarte)
{
    std::string texte = fichier(TABLE_CAPTEURS);
    std::vector<capteur_table> table;
    int ligne;
    std::string raison;
    ASSERT_TRUE(lire_table_capteurs(texte, table, ligne, raison)) << ligne << ": " << raison;
    for (int code = 0; code < 41; ++code) {
        const capteur_table *c = chercher_capteur(table, code);
        ASSERT_NE(c, nullptr) << code;
        EXPECT_EQ(c->nom, sans_blancs(cp1252_en_utf8(noms_capteurs[code]))) << code;
        EXPECT_LT(c->gamme_min, c->gamme_max);
    }
    const capteur_table *t = chercher_capteur(table, 18);
    EXPECT_EQ(t->grandeur, "temp\xC3\xA9rature");
    EXPECT_EQ(t->unite, "\xC2\xB0" "C");
}

// A table line holds '|'-separated fields: code, name, quantity, symbol, unit, range and
// conversion. Both conversion forms end up as coefficients that valeur_polynome evaluates.
TEST(TableCapteurs, ConversionsEtLignesRefusees)
{
    std::vector<capteur_table> table;
    int ligne;
    std::string raison;
    ASSERT_TRUE(lire_table_capteurs("# t\n18 | thermo | température | θ | °C | 0 1.023 | affine 100 -50\n"
                                    "8 | v | tension | U | V | 0 1 | polynome 0 1 0.5\n",
                                    table, ligne, raison)) << raison;
    // "affine 100 -50" at 0.7: 100 × 0.7 − 50 = 20.
    EXPECT_DOUBLE_EQ(valeur_polynome(table[0].conversion, 0.7), 20);
    // "polynome 0 1 0.5" at 2: 0 + 1 × 2 + 0.5 × 2² = 4, so polynomial coefficients are listed in
    // ascending powers.
    EXPECT_DOUBLE_EQ(valeur_polynome(table[1].conversion, 2), 4);
}

std::string remplacer_tout(std::string t, const std::string &avant, const std::string &apres)
{
    // Resumes after the inserted text, so a replacement that itself contains `avant` is not
    // replaced again.
    for (std::size_t p = 0; (p = t.find(avant, p)) != std::string::npos; p += apres.size())
        t.replace(p, avant.size(), apres);
    return t;
}

// Writes the coefficients the way the case file's last column spells them: single spaces and
// default stream formatting. An empty list is written as "inconnue".
std::string coefficients_en_texte(const std::vector<double> &c)
{
    if (c.empty()) return "inconnue";
    std::ostringstream o;
    for (std::size_t i = 0; i < c.size(); ++i) o << (i > 0 ? " " : "") << c[i];
    return o.str();
}

// Each row gives a table text and either "refus" with the expected line and reason, or the last
// entry's code, name and coefficients.
TEST(TableCapteurs, LaTableCommuneAuPaquetPython)
{
    auto cas = lire_cas(CAPTEURS_CAS_TSV);
    ASSERT_GT(cas.size(), 10u);
    for (const cas_table &k : cas) {
        SCOPED_TRACE("capteurs_cas.tsv:" + std::to_string(k.ligne));
        const auto &c = k.champs;
        ASSERT_GE(c.size(), 4u);
        std::vector<capteur_table> table;
        // Starts at -1 so a refusal that never set the line number cannot pass by chance.
        int ligne = -1;
        std::string raison;
        bool lu = lire_table_capteurs(c[0], table, ligne, raison);
        if (c[1] == "refus") {
            EXPECT_FALSE(lu);
            EXPECT_EQ(ligne, std::stoi(c[2]));
            EXPECT_EQ(raison, c[3]);
            // Nothing of a wrong table is used.
            EXPECT_TRUE(table.empty());
            continue;
        }
        ASSERT_TRUE(lu) << ligne << ": " << raison;
        ASSERT_EQ(c.size(), 5u);
        ASSERT_FALSE(table.empty());
        EXPECT_EQ(table.back().code, std::stoi(c[2]));
        EXPECT_EQ(table.back().nom, c[3]);
        EXPECT_EQ(coefficients_en_texte(table.back().conversion), c[4]);
    }
}

// θ = -25 + 100 U, through two references.
const std::string bon = "# Thermomètre du banc 3\n"
                        "capteur : 18\n"
                        "étiquette : banc 3\n"
                        "grandeur : température\n"
                        "symbole : θ\n"
                        "unité : °C\n"
                        "modèle : affine\n"
                        "coefficients : -25 100\n"
                        "point : 0.45 20 0.0004 0\n"
                        "point : 0.65 40 0.0003 0\n"
                        "date : 2026-12-03T10:15:00+01:00\n"
                        "auteur : Mme Martin\n";

// The fixed file's two points lie on its line: −25 + 100 × 0.45 = 20 and −25 + 100 × 0.65 = 40.
TEST(Etalonnage, LuEnEntier)
{
    etalonnage e;
    int ligne;
    std::string raison;
    ASSERT_TRUE(lire_etalonnage(bon, e, ligne, raison)) << ligne << ": " << raison;
    EXPECT_EQ(e.code, 18);
    EXPECT_EQ(e.etiquette, "banc 3");
    EXPECT_EQ(e.symbole, "θ");
    EXPECT_EQ(e.unite, "°C");
    EXPECT_EQ(e.coefficients, (std::vector<double>{-25, 100}));
    ASSERT_EQ(e.points.size(), 2u);
    EXPECT_EQ(e.points[1].reference, 40);
    EXPECT_EQ(e.points[0].ecart, 0.0004);
    EXPECT_EQ(e.auteur, "Mme Martin");
    // A parabola through three points, without accents in the keys.
    std::string parabole = "capteur : 28\netiquette : B\ngrandeur : pH\nsymbole : pH\nunite : -\n"
                           "modele : polynome 2\ncoefficients : 1 2 3\n"
                           "point : 0 1 0 0\npoint : 0.5 2.75 0 0\npoint : 1 6 0 0\n"
                           "date : 2026-12-03\nauteur : x\n";
    // The coefficients 1 2 3 mean 1 + 2u + 3u²; at 0.5 this is 1 + 1 + 0.75 = 2.75, matching the
    // second point.
    ASSERT_TRUE(lire_etalonnage(parabole, e, ligne, raison)) << ligne << ": " << raison;
    EXPECT_EQ(e.degre, 2);
}

// The "fichier" rows build a base file, one line each. Every other row derives its text from that
// base: "*" takes c[1] alone, "=" takes the base as it is, "^" puts c[1] before it, and anything
// else replaces every c[0] in it by c[1].
TEST(Etalonnage, LaTableCommuneAuPaquetPython)
{
    auto cas = lire_cas(ETALONNAGES_TSV);
    std::string base;
    for (const cas_table &k : cas)
        if (k.champs[0] == "fichier") base += k.champs.at(1) + "\n";
    ASSERT_FALSE(base.empty());
    int n = 0;
    for (const cas_table &k : cas) {
        const auto &c = k.champs;
        if (c[0] == "fichier") continue;
        ++n;
        SCOPED_TRACE("etalonnages.tsv:" + std::to_string(k.ligne));
        ASSERT_GE(c.size(), 5u);
        std::string texte = c[0] == "*" ? c[1] : c[0] == "=" ? base : c[0] == "^" ? c[1] + base
                                                                                : remplacer_tout(base, c[0], c[1]);
        // Without this check, a search text missing from the base would quietly test the unchanged
        // base.
        EXPECT_TRUE(c[0] == "*" || c[0] == "=" || c[0] == "^" || texte != base) << "« " << c[0] << " » n'est pas dans le fichier";
        etalonnage e;
        int ligne = -1;
        std::string raison;
        bool lu = lire_etalonnage(texte, e, ligne, raison);
        if (c[2] == "refus") {
            EXPECT_FALSE(lu);
            EXPECT_EQ(ligne, std::stoi(c[3]));
            EXPECT_EQ(raison, c[4]);
            // Never half-applied: nothing of the file is kept.
            EXPECT_TRUE(e.coefficients.empty());
            EXPECT_TRUE(e.points.empty());
            continue;
        }
        ASSERT_TRUE(lu) << ligne << ": " << raison;
        ASSERT_EQ(c.size(), 6u);
        EXPECT_EQ(e.code, std::stoi(c[3]));
        EXPECT_EQ(e.degre, std::stoi(c[4]));
        EXPECT_EQ(e.points.size(), std::stoul(c[5]));
    }
    // Guards against a case file that loaded but held almost no cases.
    EXPECT_GT(n, 20);
}

TEST(Etalonnage, AjustementDesMoindresCarres)
{
    // An exact cubic comes back; noisy points give the line of least squares.
    std::vector<point_etalonnage> p;
    for (double u : {0.0, 0.2, 0.5, 0.7, 1.0}) p.push_back({u, 1 - u + 2 * u * u * u, 0, 0});
    std::vector<double> c;
    // Five points lying exactly on 1 − u + 2u³, fitted at degree 3, return its coefficients in
    // ascending powers.
    ASSERT_TRUE(ajuster(p, 3, c));
    EXPECT_NEAR(c[0], 1, 1e-12);
    EXPECT_NEAR(c[1], -1, 1e-12);
    EXPECT_NEAR(c[2], 0, 1e-12);
    EXPECT_NEAR(c[3], 2, 1e-12);
    // Least squares through (0,0), (1,1) and (2,1): mean u is 1 and mean value is 2/3. The slope
    // is (2/3 + 1/3) / 2 = 0.5, so the intercept is 2/3 − 0.5 = 1/6.
    ASSERT_TRUE(ajuster({{0, 0, 0, 0}, {1, 1, 0, 0}, {2, 1, 0, 0}}, 1, c));
    EXPECT_NEAR(c[0], 1.0 / 6, 1e-12);
    EXPECT_NEAR(c[1], 0.5, 1e-12);
    // Two points at the same u cannot fix a line, so the fit reports failure.
    EXPECT_FALSE(ajuster({{0.5, 1, 0, 0}, {0.5, 2, 0, 0}}, 1, c));
}

}  // namespace
