// Sensors end to end: the recorder reads the connector's code, takes the
// user's calibration before the lab's, refuses a wrong file whole and lets
// -e win.
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/lancee.h"

namespace {

// A thermometer (code 18 = 0x12) on connector A reading 0.45 V (raw 450).
const std::string thermometre = "314=12,30D=01,30C=C2";

// θ = c0 + 100 U, fitted through two references 20 °C apart.
std::string etalonnage(int c0, const std::string &date)
{
    return "capteur : 18\nétiquette : banc 3\ngrandeur : température\nsymbole : θ\nunité : °C\n"
           "modèle : affine\ncoefficients : " + std::to_string(c0) + " 100\n"
           "point : 0.45 " + std::to_string(45 + c0) + " 0.0004 0\n"
           "point : 0.65 " + std::to_string(65 + c0) + " 0.0003 0\n"
           "date : " + date + "\nauteur : technicien\n";
}

std::string remplacer(std::string t, const std::string &avant, const std::string &apres)
{
    t.replace(t.find(avant), avant.size(), apres);
    return t;
}

// The values of a row, between its time and its bound (the two last fields).
std::string valeurs(const std::string &ligne)
{
    std::size_t debut = ligne.find(',') + 1, fin = ligne.rfind(',', ligne.rfind(',') - 1);
    return ligne.substr(debut, fin - debut);
}

void ecrire(const std::string &chemin, const std::string &texte) { std::ofstream(chemin, std::ios::binary) << texte; }

struct dossiers {
    dossier_temporaire d;
    std::string maison = d / "maison", utilisateur = d / "maison/.local/share/travonel/etalonnages",
                labo = d / "labo";
    dossiers()
    {
        for (const char *x : {"/maison", "/maison/.local", "/maison/.local/share", "/maison/.local/share/travonel",
                              "/maison/.local/share/travonel/etalonnages", "/labo"})
            mkdir((d.chemin + x).c_str(), 0755);
    }
    std::vector<std::string> env() const { return {"HOME=" + maison, "TRAVONEL_ETALONNAGES_LABO=" + labo}; }
};

std::vector<std::string> sortie(const run &r) { return lignes(r.resultat.sortie); }

TEST(Capteurs, EtalonnageDeLUtilisateurAvantCeluiDuLabo)
{
    dossiers d;
    // Without any calibration, the thermometer reads volts, named by the sensor.
    run r = simule({"-c", "-n", "1", "-p", "10ms", "ead0"}, thermometre, d.env());
    ASSERT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    EXPECT_EQ(sortie(r)[0], "temps (s),thermomètre voie0 (V),avant (s),douteuse");
    EXPECT_EQ(valeurs(sortie(r)[1]), "0.45");
    // The lab's: θ = 100 U - 25 gives 20 °C.
    ecrire(d.labo + "/thermometre.txt", etalonnage(-25, "2026-12-05"));
    r = simule({"-c", "-n", "1", "-p", "10ms", "ead0"}, thermometre, d.env());
    ASSERT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    EXPECT_EQ(sortie(r)[0], "temps (s),θ (°C),avant (s),douteuse");
    EXPECT_EQ(valeurs(sortie(r)[1]), "20");
    // The user's, older than the lab's, wins all the same: 25 °C.
    ecrire(d.utilisateur + "/mien.txt", etalonnage(-20, "2026-12-01"));
    r = simule({"-c", "-n", "1", "-p", "10ms", "ead0"}, thermometre, d.env());
    ASSERT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    EXPECT_EQ(valeurs(sortie(r)[1]), "25");
    // Among the user's, the newest.
    ecrire(d.utilisateur + "/recent.txt", etalonnage(-15, "2026-12-02T08:00"));
    r = simule({"-c", "-n", "1", "-p", "10ms", "ead0"}, thermometre, d.env());
    EXPECT_EQ(valeurs(sortie(r)[1]), "30");
    // A tampered file of the user's is said and skipped, never half-applied.
    ecrire(d.utilisateur + "/recent.txt", remplacer(etalonnage(-15, "2026-12-02T08:00"), "-15 100", "-10 100"));
    r = simule({"-c", "-n", "1", "-p", "10ms", "ead0"}, thermometre, d.env());
    ASSERT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    EXPECT_EQ(valeurs(sortie(r)[1]), "25");
    EXPECT_NE(r.resultat.erreurs.find("étalonnage ignoré : " + d.utilisateur + "/recent.txt:7: les coefficients"),
              std::string::npos)
        << r.resultat.erreurs;
    // -e says what the user wants written.
    r = simule({"-c", "-n", "1", "-p", "10ms", "-e", "ead0:1000:0:mV", "ead0"}, thermometre, d.env());
    EXPECT_EQ(sortie(r)[0], "temps (s),thermomètre voie0 (mV),avant (s),douteuse");
    EXPECT_EQ(valeurs(sortie(r)[1]), "450");
}

TEST(Capteurs, EtalonnageNommeRefuseSansToucherLaCarte)
{
    dossiers d;
    ecrire(d.d / "faux.txt", remplacer(etalonnage(-25, "2026-12-05"), "0.0003 0", "0.0003 1"));
    run r = simule({"--etalonnage", "ead0=" + (d.d / "faux.txt"), "ead0"}, thermometre, d.env());
    refusee_sans_toucher_la_carte(r, "étalonnage refusé : " + (d.d / "faux.txt") + ":9: le résidu");
    r = simule({"--etalonnage", "ead0=" + (d.d / "absent.txt"), "ead0"}, thermometre, d.env());
    refusee_sans_toucher_la_carte(r, "absent.txt");
    ecrire(d.d / "bon.txt", etalonnage(-25, "2026-12-05"));
    for (std::string mot : {"ead5", "ea0", "eb1"}) {
        r = simule({"--etalonnage", mot + "=" + (d.d / "bon.txt"), "ead0", mot}, thermometre, d.env());
        refusee_sans_toucher_la_carte(r, "l'entrée d'un capteur est ead0 ou ead1");
    }
    r = simule({"--etalonnage", "ead1=" + (d.d / "bon.txt"), "ead0"}, thermometre, d.env());
    refusee_sans_toucher_la_carte(r, "pas parmi les entrées");
}

TEST(Capteurs, EtalonnageNommeAppliqueAuBonCapteur)
{
    dossiers d;
    ecrire(d.d / "bon.txt", etalonnage(-25, "2026-12-05"));
    ecrire(d.utilisateur + "/autre.txt", etalonnage(-20, "2026-12-06"));
    // Named, it beats the default of the user's folder; both channels of the
    // connector keep apart by their input.
    run r = simule({"--etalonnage", "ead0=" + (d.d / "bon.txt"), "-n", "1", "ead0", "ead1"}, thermometre, d.env());
    ASSERT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    EXPECT_EQ(sortie(r)[0], "temps (s),θ_ead0 (°C),θ_ead1 (°C),avant (s),douteuse");
    EXPECT_EQ(valeurs(sortie(r)[1]), "20,25");
    // On a voltmeter (code 8), a thermometer's calibration stops the run.
    r = simule({"--etalonnage", "ead0=" + (d.d / "bon.txt"), "-n", "1", "ead0"}, "314=08,30D=01,30C=C2", d.env());
    EXPECT_EQ(r.resultat.statut, 1);
    EXPECT_EQ(r.resultat.sortie, "");
    EXPECT_NE(r.resultat.erreurs.find("porte le code 8 (voltmètre)"), std::string::npos) << r.resultat.erreurs;
    // In JSON, the summary says that cause and its kind, not a failed write.
    r = simule({"--etalonnage", "ead0=" + (d.d / "bon.txt"), "-n", "1", "-f", "json", "ead0"}, "314=08,30D=01,30C=C2",
               d.env());
    EXPECT_EQ(r.resultat.statut, 1);
    std::vector<std::string> l = sortie(r);
    ASSERT_FALSE(l.empty());
    EXPECT_TRUE(l.back().starts_with(
        "{\"bilan\":{\"fin\":\"echec\",\"genre\":\"capteur_different\",\"message\":\"l'étalonnage "))
        << l.back();
    EXPECT_NE(l.back().find("porte le code 8 (voltmètre)"), std::string::npos) << l.back();
}

TEST(Capteurs, ConversionQuiDebordeDiteAuBilan)
{
    // A table whose conversion goes past what a double holds: the fields are
    // empty (null in JSON), and the run says how many and where, on standard
    // error and in its summary, though it ended as planned.
    dossiers d;
    std::string table = d.d / "capteurs.txt";
    ecrire(table, "18 | thermomètre | température | θ | °C | 0 1.023 | affine 1e308 1.7e308\n");
    std::vector<std::string> env = d.env();
    env.push_back("TRAVONEL_CAPTEURS=" + table);
    run r = simule({"-c", "-n", "2", "-p", "10ms", "ead0", "ead2"}, thermometre, env);
    ASSERT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    ASSERT_EQ(sortie(r).size(), 3u) << r.resultat.sortie;
    EXPECT_EQ(sortie(r)[0], "temps (s),θ (°C),ead2 (V),avant (s),douteuse");
    EXPECT_TRUE(valeurs(sortie(r)[1]).starts_with(",")) << sortie(r)[1];
    EXPECT_NE(r.resultat.erreurs.find("attention : 2 valeurs hors de ce qu'un réel tient (ead0), écrites vides"),
              std::string::npos)
        << r.resultat.erreurs;

    r = simule({"-c", "-n", "1", "-p", "10ms", "-f", "json", "ead0", "ead2"}, thermometre, env);
    ASSERT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    std::vector<std::string> l = sortie(r);
    ASSERT_EQ(l.size(), 3u) << r.resultat.sortie;
    EXPECT_TRUE(l[1].find("\"valeurs\":[null,") != std::string::npos) << l[1];
    EXPECT_TRUE(l[2].starts_with("{\"bilan\":{\"fin\":\"terminee\",\"genre\":null,")) << l[2];
    EXPECT_NE(l[2].find(",\"valeurs_non_finies\":1}}"), std::string::npos) << l[2];
    EXPECT_NE(r.resultat.erreurs.find("attention : 1 valeur hors de ce qu'un réel tient (ead0), écrite vide"),
              std::string::npos)
        << r.resultat.erreurs;

    // A sound conversion: nothing to say.
    ecrire(table, "18 | thermomètre | température | θ | °C | 0 1.023 | affine 100 -25\n");
    r = simule({"-c", "-n", "1", "-p", "10ms", "-f", "json", "ead0"}, thermometre, env);
    ASSERT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    EXPECT_NE(sortie(r).back().find(",\"valeurs_non_finies\":0}}"), std::string::npos) << sortie(r).back();
    EXPECT_EQ(r.resultat.erreurs.find("attention"), std::string::npos) << r.resultat.erreurs;
}

}  // namespace
