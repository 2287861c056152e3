// --relire end to end: a series written in JSON, read back through the CSV
// sink, against the same series written live in CSV; the files refused.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/lancee.h"

namespace {

const std::string carte_fixe = "30D=02,30C=00";

// The run's rows, from a file the program wrote.
std::vector<std::string> lignes_de(const dossier_temporaire &d, const std::string &nom) { return lignes(d.lire(nom)); }

// The fields of a CSV row.
std::vector<std::string> champs(const std::string &ligne, char separateur)
{
    std::vector<std::string> c;
    std::size_t debut = 0;
    for (std::size_t fin; (fin = ligne.find(separateur, debut)) != std::string::npos; debut = fin + 1)
        c.push_back(ligne.substr(debut, fin - debut));
    c.push_back(ligne.substr(debut));
    return c;
}

// A member's text in one of the recorder's JSON lines: "temps":0.1 gives 0.1.
std::string membre(const std::string &ligne, const std::string &nom)
{
    std::smatch m;
    if (!std::regex_search(ligne, m, std::regex("\"" + nom + "\":(\"[^\"]*\"|[-0-9.]+)"))) return "";
    std::string v = m[1];
    return v.front() == '"' ? v.substr(1, v.size() - 2) : v;
}

std::string avec_virgule(std::string s)
{
    for (char &c : s)
        if (c == '.') c = ',';
    return s;
}

TEST(Relecture, FrontsCommeEnDirect)
{
    // Edges kept from before a trigger (negative times), the trigger's own,
    // those after: in JSON, then read back; beside them the same watch in CSV.
    // A model's time runs from its file's making: one model per run, made
    // just before it. A trigger that never comes ends the run, never the test.
    const std::string texte = "eb0 = carre(1, 10)\neb1 = t - 0.325\n";
    dossier_modele d(texte);
    const std::vector<std::string> commande = {"--chrono", "-t", "eb1:montant", "--avant", "2", "--attente", "10s",
                                               "-n", "3", "eb0", "eb1"};
    auto avec = [&](std::vector<std::string> plus) {
        std::vector<std::string> a = commande;
        a.insert(a.end(), plus.begin(), plus.end());
        return a;
    };
    run json = simule(avec({"-f", "json", "-o", d / "serie.jsonl"}), "modele:" + d.modele);
    ASSERT_EQ(json.resultat.statut, 0) << json.resultat.erreurs;
    dossier_modele d_direct(texte);
    run direct = simule(avec({"--decimal", "virgule"}), "modele:" + d_direct.modele);
    ASSERT_EQ(direct.resultat.statut, 0) << direct.resultat.erreurs;
    run relu = simule({"--relire", d / "serie.jsonl", "--decimal", "virgule"}, carte_fixe);
    ASSERT_EQ(relu.resultat.statut, 0) << relu.resultat.erreurs;
    EXPECT_EQ(relu.resultat.erreurs, "");
    EXPECT_EQ(relu.trace, "");  // no card touched

    std::vector<std::string> l = lignes(relu.resultat.sortie), vivantes = lignes(direct.resultat.sortie);
    ASSERT_EQ(l.size(), 6u) << relu.resultat.sortie;
    ASSERT_EQ(vivantes.size(), l.size()) << direct.resultat.sortie;
    EXPECT_EQ(l[0], vivantes[0]);
    // Each edge of the file, in order, as a live row gives one: its time,
    // the input, the state, temps minus avant.
    std::vector<std::string> fronts;
    for (const std::string &j : lignes_de(d, "serie.jsonl"))
        if (j.starts_with("{\"temps\"")) fronts.push_back(j);
    ASSERT_EQ(fronts.size(), 5u);
    const std::regex forme("-?[0-9]+,[0-9]{6};eb[01];[01];[0-9]+,[0-9]{6}");
    for (std::size_t i = 0; i < fronts.size(); ++i) {
        EXPECT_TRUE(std::regex_match(vivantes[i + 1], forme)) << vivantes[i + 1];
        EXPECT_TRUE(std::regex_match(l[i + 1], forme)) << l[i + 1];
        std::vector<std::string> c = champs(l[i + 1], ';');
        ASSERT_EQ(c.size(), 4u);
        EXPECT_EQ(c[0], avec_virgule(membre(fronts[i], "temps")));
        EXPECT_EQ(c[1], membre(fronts[i], "entree"));
        EXPECT_EQ(c[2], membre(fronts[i], "etat"));
        EXPECT_EQ(microsecondes(c[3]),
                  microsecondes(membre(fronts[i], "temps")) - microsecondes(membre(fronts[i], "avant")));
    }
    EXPECT_TRUE(l[1].starts_with("-")) << l[1];
    EXPECT_NE(relu.resultat.sortie.find("\n0,000000;eb1;1;"), std::string::npos);  // time zero

    // From standard input, with a point: the same rows, the other mark.
    run point = simule({"--relire", "-", "--decimal", "point"}, carte_fixe, {}, sortie_vers::tube,
                       {"/bin/sh", "-c", "exec \"$0\" \"$@\" < '" + d / "serie.jsonl" + "'"});
    ASSERT_EQ(point.resultat.statut, 0) << point.resultat.erreurs;
    std::vector<std::string> p = lignes(point.resultat.sortie);
    ASSERT_EQ(p.size(), l.size());
    EXPECT_EQ(p[0], "temps (s),entree,etat,incertitude (s)");
    for (std::size_t i = 1; i < p.size(); ++i) {
        std::string attendu = l[i];
        for (char &c : attendu) c = c == ',' ? '.' : c == ';' ? ',' : c;
        EXPECT_EQ(p[i], attendu);
    }
}

TEST(Relecture, MesuresCommeEnDirect)
{
    // On the fixed card the values are the same from one run to the next:
    // the rows read back are the live rows but for their times. A scale so
    // large that its value is not finite is an empty field in both; names,
    // units and a raw input as the live header and rows give them.
    dossier_temporaire d;
    const std::vector<std::string> commande = {"-p", "10ms", "-n", "4", "-e", "ead0:100:-50:\xC2\xB0" "C",
                                               "-e", "ead1:1e308:1.7e308", "-N", "ead0=th\xC3\xA9ta",
                                               "ead0", "ead1", "ea2", "eb3", "--decimal", "virgule"};
    std::vector<std::string> a = commande;
    a.insert(a.end(), {"-f", "json", "-o", d / "serie.jsonl"});
    // -f json is given after --decimal: the JSON keeps its point.
    run json = simule(a, carte_fixe);
    ASSERT_EQ(json.resultat.statut, 0) << json.resultat.erreurs;
    run direct = simule(commande, carte_fixe);
    ASSERT_EQ(direct.resultat.statut, 0) << direct.resultat.erreurs;
    run relu = simule({"--decimal", "virgule", "--relire", d / "serie.jsonl"}, carte_fixe);
    ASSERT_EQ(relu.resultat.statut, 0) << relu.resultat.erreurs;
    EXPECT_EQ(relu.trace, "");

    std::vector<std::string> l = lignes(relu.resultat.sortie), vivantes = lignes(direct.resultat.sortie);
    ASSERT_EQ(l.size(), 5u) << relu.resultat.sortie;
    ASSERT_EQ(vivantes.size(), l.size());
    EXPECT_EQ(l[0], vivantes[0]);
    std::vector<std::string> rangs;
    for (const std::string &j : lignes_de(d, "serie.jsonl"))
        if (j.starts_with("{\"temps\"")) rangs.push_back(j);
    ASSERT_EQ(rangs.size(), 4u);
    for (std::size_t i = 1; i < l.size(); ++i) {
        std::vector<std::string> c = champs(l[i], ';'), v = champs(vivantes[i], ';');
        ASSERT_EQ(c.size(), 7u) << l[i];
        ASSERT_EQ(v.size(), 7u) << vivantes[i];
        EXPECT_EQ(c[0], avec_virgule(membre(rangs[i - 1], "temps")));
        EXPECT_EQ(std::vector<std::string>(c.begin() + 1, c.begin() + 5),
                  std::vector<std::string>(v.begin() + 1, v.begin() + 5))
            << l[i] << " / " << vivantes[i];
        EXPECT_EQ(c[2], "");  // not finite
        // The row's bound as the JSON gave it, the same digits as its time;
        // live, a bound that ends at the row's time.
        EXPECT_EQ(c[5], avec_virgule(membre(rangs[i - 1], "avant"))) << rangs[i - 1];
        EXPECT_EQ(c[6], rangs[i - 1].find("\"douteuse\":true") != std::string::npos ? "1" : "0");
        EXPECT_TRUE(std::regex_match(v[5], std::regex("[0-9]+,[0-9]{6}"))) << vivantes[i];
        EXPECT_LE(microsecondes(v[5]), microsecondes(v[0])) << vivantes[i];
        EXPECT_TRUE(v[6] == "0" || v[6] == "1") << vivantes[i];
    }
    // A doubtful row stays one; a row of a run recorded before rows carried
    // their bound has both cells empty.
    d.ecrire("b.jsonl", "{\"colonnes\":[{\"entree\":\"ead0\",\"nom\":\"u\",\"unite\":\"V\"}]}\n"
                        "{\"temps\":0.5,\"avant\":0.4985,\"douteuse\":true,\"valeurs\":[1.25]}\n"
                        "{\"temps\":0.6,\"avant\":0.599999,\"valeurs\":[1.5]}\n"
                        "{\"temps\":0.7,\"valeurs\":[1.75]}\n");
    run bornes = simule({"--relire", d / "b.jsonl", "--decimal", "virgule"}, carte_fixe);
    EXPECT_EQ(bornes.resultat.statut, 0) << bornes.resultat.erreurs;
    EXPECT_EQ(bornes.resultat.sortie, "temps (s);u (V);avant (s);douteuse\n0,500000;1,25;0,498500;1\n"
                                      "0,600000;1,5;0,599999;0\n0,700000;1,75;;\n");
}

TEST(Relecture, VeilleSansDeclenchement)
{
    // A watch whose trigger never came has no first object: its CSV is the
    // header alone, as live. A scan run in the same case has no columns to
    // name: refused.
    dossier_temporaire d;
    run chrono = simule({"--chrono", "-t", "eb0:montant", "--attente", "0.2s", "-f", "json", "-o", d / "c.jsonl", "eb0"},
                        carte_fixe);
    ASSERT_EQ(chrono.resultat.statut, 1);
    run relu = simule({"--relire", d / "c.jsonl"}, carte_fixe, {"LC_ALL=C"});
    EXPECT_EQ(relu.resultat.statut, 0) << relu.resultat.erreurs;
    EXPECT_EQ(relu.resultat.sortie, "temps (s),entree,etat,incertitude (s)\n");

    run serie = simule({"-p", "10ms", "-t", "eb0:montant", "--attente", "0.2s", "-f", "json", "-o", d / "s.jsonl", "eb0"},
                       carte_fixe);
    ASSERT_EQ(serie.resultat.statut, 1);
    refusee_sans_toucher_la_carte(simule({"--relire", d / "s.jsonl"}, carte_fixe), "aucun en-tête de série");
}

TEST(Relecture, FichiersRefuses)
{
    const std::string entete = "{\"colonnes\":[{\"entree\":\"eb0\",\"nom\":\"eb0\",\"unite\":\"\"}],\"chrono\":null}\n";
    const std::string entete_chrono =
        "{\"colonnes\":[{\"entree\":\"eb0\",\"nom\":\"eb0\",\"unite\":\"\"}],\"chrono\":[\"eb0\"]}\n";
    struct cas {
        std::string texte, message;
    };
    const std::vector<cas> cas_refuses = {
        {"pas du JSON\n", "ligne 1 : JSON incorrect"},
        {"[1,2]\n", "ligne 1 : une ligne qui n'est pas un objet JSON"},
        {"{\"temps\":0.1,\"valeurs\":[1]}\n", "ligne 1 : une mesure avant l'en-t\xC3\xAA" "te"},
        {"{\"autre\":1}\n", "ligne 1 : une ligne qui n'est pas de ce programme"},
        {entete + "{\"temps\":0.1,\"valeurs\":[1,2]}\n", "ligne 2 : 2 valeurs pour 1 colonnes"},
        {entete + "{\"temps\":0.1,\"valeurs\":[\"1\"]}\n", "ligne 2 : une valeur qui n'est pas un nombre"},
        {entete + "{\"temps\":0.1,\"valeurs\":[1e999]}\n", "ligne 2 : une valeur qui n'est pas un nombre"},
        {entete + "{\"temps\":0.1234567,\"valeurs\":[1]}\n", "ligne 2 : \xC2\xAB temps \xC2\xBB"},
        {entete + "{\"temps\":1.5e-7,\"valeurs\":[1]}\n", "ligne 2 : \xC2\xAB temps \xC2\xBB"},
        {entete + "{\"temps\":1e999,\"valeurs\":[1]}\n", "ligne 2 : \xC2\xAB temps \xC2\xBB"},
        {entete + "{\"temps\":99999999999999999,\"valeurs\":[1]}\n", "ligne 2 : \xC2\xAB temps \xC2\xBB"},
        {entete + "{\"temps\":0.1,\"avant\":0.2,\"valeurs\":[1]}\n", "ligne 2 : \xC2\xAB avant \xC2\xBB apr"},
        {entete + "{\"temps\":0.1,\"avant\":\"0\",\"valeurs\":[1]}\n", "ligne 2 : \xC2\xAB avant \xC2\xBB n'est pas"},
        {entete + entete, "ligne 2 : un second en-t\xC3\xAA" "te"},
        {entete_chrono + "{\"temps\":0.1,\"entree\":\"eb0\",\"etat\":1}\n", "ligne 2 : front sans \xC2\xAB avant"},
        {entete_chrono + "{\"temps\":0.1,\"avant\":0.2,\"entree\":\"eb0\",\"etat\":1}\n", "ligne 2 : \xC2\xAB avant \xC2\xBB apr"},
        {entete_chrono + "{\"temps\":0.1,\"avant\":0.0,\"entree\":\"eb1\",\"etat\":1}\n", "ligne 2 : front d'une entr"},
        {entete_chrono + "{\"temps\":0.1,\"avant\":0.0,\"entree\":\"eb0\",\"etat\":2}\n", "ligne 2 : \xC2\xAB etat \xC2\xBB"},
        {"{\"colonnes\":[{\"entree\":\"ead9\",\"nom\":\"x\",\"unite\":\"\"}]}\n", "ligne 1 : une colonne sans entr"},
        {"{\"colonnes\":[{\"entree\":\"ead0\",\"nom\":\"x\",\"unite\":\"\"}],\"chrono\":[\"ead0\"]}\n",
         "ligne 1 : un chronom\xC3\xA9trage d'une entr\xC3\xA9" "e analogique"},
        {"{\"colonnes\":[{\"entree\":\"eb0\",\"nom\":\"\xFF\",\"unite\":\"\"}]}\n", "ligne 1 : JSON incorrect : cha"},
        {"{\"colonnes\":[{\"entree\":\"eb0\",\"nom\":\"\\ud800\",\"unite\":\"\"}]}\n", "ligne 1 : JSON incorrect : demi"},
        {"{\"a\":1,\"a\":2}\n", "ligne 1 : JSON incorrect : membre"},
        {std::string(100000, '[') + std::string(100000, ']') + "\n", "ligne 1 : JSON incorrect : imbrication"},
        {"{\"v\":\"" + std::string(1 << 20, 'x') + "\"}\n", "ligne 1 : ligne de plus d'un m\xC3\xA9gaoctet"},
        {"", "aucun en-t\xC3\xAA" "te de s\xC3\xA9rie"},
        {"{\"bilan\":{\"fronts\":null}}\n", "aucun en-t\xC3\xAA" "te de s\xC3\xA9rie"},
    };
    dossier_temporaire d;
    for (const cas &c : cas_refuses) {
        d.ecrire("f.jsonl", c.texte);
        run r = simule({"--relire", d / "f.jsonl"}, carte_fixe);
        // What came before the faulty line may be out (the header here).
        EXPECT_EQ(r.resultat.statut, 2) << c.message;
        EXPECT_EQ(r.trace, "");
        EXPECT_NE(r.resultat.erreurs.find("travonel_acquisition : \xC2\xAB " + d / "f.jsonl" + " \xC2\xBB"),
                  std::string::npos) << r.resultat.erreurs;
        EXPECT_NE(r.resultat.erreurs.find(c.message), std::string::npos) << r.resultat.erreurs;
    }
    // Times as another program writes them: to the microsecond, read
    // exactly.
    d.ecrire("f.jsonl", entete + "{\"temps\":-2e-06,\"valeurs\":[1]}\n{\"temps\":0.05,\"valeurs\":[0]}\n"
                                 "{\"temps\":1.5E+1,\"valeurs\":[1]}\n{\"temps\":0.1000000000,\"valeurs\":[1]}\n"
                                 "{\"temps\":-0,\"valeurs\":[1]}\n");
    run formes = simule({"--relire", d / "f.jsonl", "--decimal", "point"}, carte_fixe);
    EXPECT_EQ(formes.resultat.statut, 0) << formes.resultat.erreurs;
    EXPECT_EQ(formes.resultat.sortie,
              "temps (s),eb0,avant (s),douteuse\n-0.000002,1,,\n0.050000,0,,\n15.000000,1,,\n0.100000,1,,\n"
              "0.000000,1,,\n");
    // A last line cut short, as a run killed mid-write leaves it: left out,
    // and said; whole without its line end, it is read.
    d.ecrire("f.jsonl", entete + "{\"temps\":0.25,\"valeurs\":[1]}\n{\"temps\":0.5,\"val");
    run coupee = simule({"--relire", d / "f.jsonl", "--decimal", "point"}, carte_fixe);
    EXPECT_EQ(coupee.resultat.statut, 0) << coupee.resultat.erreurs;
    EXPECT_EQ(coupee.resultat.sortie, "temps (s),eb0,avant (s),douteuse\n0.250000,1,,\n");
    EXPECT_NE(coupee.resultat.erreurs.find("ligne 3 : incompl\xC3\xA8te"), std::string::npos) << coupee.resultat.erreurs;
    d.ecrire("f.jsonl", entete + "{\"temps\":0.25,\"valeurs\":[1]}");
    coupee = simule({"--relire", d / "f.jsonl", "--decimal", "point"}, carte_fixe);
    EXPECT_EQ(coupee.resultat.statut, 0) << coupee.resultat.erreurs;
    EXPECT_EQ(coupee.resultat.sortie, "temps (s),eb0,avant (s),douteuse\n0.250000,1,,\n");
    EXPECT_EQ(coupee.resultat.erreurs, "");

    // The rows before a faulty line are written, and the status says the
    // file was not whole.
    d.ecrire("f.jsonl", entete + "{\"temps\":0.25,\"valeurs\":[1]}\n{\"temps\":\n");
    run r = simule({"--relire", d / "f.jsonl", "--decimal", "point"}, carte_fixe);
    EXPECT_EQ(r.resultat.statut, 2);
    EXPECT_EQ(r.resultat.sortie, "temps (s),eb0,avant (s),douteuse\n0.250000,1,,\n");
    EXPECT_NE(r.resultat.erreurs.find("ligne 3 : JSON incorrect"), std::string::npos) << r.resultat.erreurs;
    refusee_sans_toucher_la_carte(simule({"--relire", d / "absent.jsonl"}, carte_fixe), "impossible de lire");
    refusee_sans_toucher_la_carte(simule({"--relire", d.chemin}, carte_fixe), "impossible de lire");
}

TEST(Relecture, TitresQuUnTableurNeLitPasCommeFormules)
{
    // Names and units in a file to read back are another program's (the
    // recorder refuses such names): in the CSV, what a spreadsheet would run
    // as a formula is text, and the header stays one line.
    struct cas {
        std::string nom, unite, titre;
    };
    const std::vector<cas> table = {
        {"=HYPERLINK(\\\"http://x\\\",\\\"y\\\")", "", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+1", "V", "'+1 (V)"},
        {"-2", "", "'-2"},
        {"@SUM(A1)", "", "'@SUM(A1)"},
        {"a\\u0000b", "", "a b"},
        {"a\\nb", "=V", "a b (=V)"},
        {"\\tx", "", " x"},
        {"u", "+V", "u (+V)"},
    };
    dossier_temporaire d;
    for (const cas &c : table) {
        d.ecrire("f.jsonl", "{\"colonnes\":[{\"entree\":\"eb0\",\"nom\":\"" + c.nom + "\",\"unite\":\"" + c.unite +
                                "\"}]}\n{\"temps\":0.5,\"valeurs\":[1]}\n");
        run r = simule({"--relire", d / "f.jsonl", "--decimal", "point"}, carte_fixe);
        EXPECT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
        EXPECT_EQ(r.resultat.sortie, "temps (s)," + c.titre + ",avant (s),douteuse\n0.500000,1,,\n") << c.nom;
    }
}

TEST(Relecture, OptionsRefusees)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cas = {
        {{"--relire", "f.jsonl", "eb0"}, "pas d'entr\xC3\xA9" "e \xC3\xA0 donner (eb0)"},
        {{"--relire", "f.jsonl", "-f", "json", "-o", "f.csv"}, "--relire \xC3\xA9" "crit du CSV"},
        {{"--relire", "f.jsonl", "-p", "1s"}, "--relire ne mesure rien"},
        {{"--relire", "f.jsonl", "--chrono"}, "--relire ne mesure rien"},
        {{"--relire", "f.jsonl", "-a", "sb0=1"}, "--relire ne mesure rien"},
        {{"--relire", ""}, "nom de fichier \xC3\xA0 relire vide"},
    };
    for (const auto &[arguments, message] : cas) refusee_sans_toucher_la_carte(simule(arguments, carte_fixe), message);
}

}  // namespace
