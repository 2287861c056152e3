// The simulated programs with a model of moving signals and wired outputs.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "etendue.h"
#include "lancer.h"
#include "trace_init_carte.h"

namespace {

constexpr double pi = 3.14159265358979323846;

const std::string init_carte = trace_init_carte;

// Time zero `avance` seconds ago, as `touch` then a wait would give.
void toucher(const dossier_modele &d, double avance = 0)
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    auto ns = static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec - static_cast<long long>(avance * 1e9);
    timespec deux[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, d.modele.c_str(), deux, 0), 0);
}

// Seconds since the model's time zero, now.
double temps(const dossier_modele &d)
{
    struct stat s;
    if (stat(d.modele.c_str(), &s) != 0) std::abort();
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec - s.st_mtim.tv_sec) + (t.tv_nsec - s.st_mtim.tv_nsec) / 1e9;
}

struct run {
    issue resultat;
    std::string trace;
};

run modele_simule(const dossier_modele &d, std::vector<std::string> args, const std::string &programme = SIMULE_TRAVONEL,
                  std::vector<std::string> env = {}, std::vector<std::string> avant = {})
{
    fichier_temporaire trace;
    env.push_back("CARTE_SIMULEE=modele:" + d.modele);
    env.push_back("CARTE_SIMULEE_TRACE=" + trace.chemin);
    run r{lancer({programme, std::move(args), std::move(env), sortie_vers::tube, std::move(avant)}), ""};
    r.trace = trace.contenu();
    return r;
}

// A run of `ead`, the value it printed, and the model's times around it.
struct lecture {
    double avant, valeur, apres;
    std::string trace;
};

lecture lire_ead(const dossier_modele &d, const std::string &voie)
{
    lecture l;
    l.avant = temps(d);
    run r = modele_simule(d, {"ead", voie});
    l.apres = temps(d);
    EXPECT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    EXPECT_TRUE(r.resultat.sortie.ends_with("\r\n")) << r.resultat.sortie;
    l.valeur = std::strtod(r.resultat.sortie.c_str(), nullptr);
    l.trace = r.trace;
    return l;
}

// The value read lies on the curve between the two instants that bracket
// the run, to within one raw step.
void sur_la_courbe(const lecture &l, const std::function<double(double)> &f)
{
    auto [bas, haut] = etendue(f, l.avant, l.apres, 2000);
    EXPECT_GE(l.valeur, bas - 0.001) << "between " << l.avant << " and " << l.apres << " s";
    EXPECT_LE(l.valeur, haut + 0.001) << "between " << l.avant << " and " << l.apres << " s";
}

TEST(CarteModele, SortieEtLignesReliees)
{
    dossier_modele d("# wired\nead2 = sortie\nead3 = sortie / 10\neb1 = ligne(1)\neb2 = ligne(2)\n");
    EXPECT_EQ(modele_simule(d, {"ead", "2"}).resultat.sortie, "0\r\n");  // a card just switched on

    run r = modele_simule(d, {"sad", "0", "0.48"});
    EXPECT_EQ(r.resultat.sortie, "0.479999999999999982\r\n");
    EXPECT_EQ(r.trace, init_carte + "W 0x310 0x0C\n");
    // A later run reads it back, through its own init_carte (whose direction
    // mask written to 0x310 is no output value).
    r = modele_simule(d, {"ead", "2"});
    EXPECT_EQ(r.resultat.sortie, "0.479999999999999982\r\n");
    EXPECT_EQ(r.trace, init_carte + "W 0x309 0x40\nP 1\nR 0x30D 0x01\nR 0x30C 0xE0\n");
    EXPECT_EQ(modele_simule(d, {"ea", "3"}).resultat.sortie, "48\r\n");
    // Beyond what the input converts, the converter saturates.
    modele_simule(d, {"sad", "0", "2"});
    EXPECT_EQ(modele_simule(d, {"ea", "2"}).resultat.sortie, "1023\r\n");
    EXPECT_EQ(modele_simule(d, {"ea", "3"}).resultat.sortie, "200\r\n");

    EXPECT_EQ(modele_simule(d, {"eb", "1"}).resultat.sortie, "0\r\n");
    r = modele_simule(d, {"sb", "1", "1"});
    EXPECT_EQ(r.resultat.sortie, "101\r\n");
    EXPECT_EQ(r.trace, init_carte + "R 0x311 0x00\nW 0x311 0x02\n");
    r = modele_simule(d, {"eb", "1"});
    EXPECT_EQ(r.resultat.sortie, "1\r\n");
    EXPECT_EQ(r.trace, init_carte + "R 0x304 0x02\n");
    // 0x311 reads back the latched lines: the driver keeps line 1 on.
    r = modele_simule(d, {"sb", "2", "1"});
    EXPECT_EQ(r.trace, init_carte + "R 0x311 0x02\nW 0x311 0x12\n");
    EXPECT_EQ(modele_simule(d, {"eb", "2"}).resultat.sortie, "1\r\n");
    modele_simule(d, {"sb", "1", "0"});
    EXPECT_EQ(modele_simule(d, {"eb", "1"}).resultat.sortie, "0\r\n");
    EXPECT_EQ(modele_simule(d, {"eb", "2"}).resultat.sortie, "1\r\n");

    // Restarting the experiment keeps what the card latched.
    toucher(d);
    EXPECT_EQ(modele_simule(d, {"ea", "3"}).resultat.sortie, "200\r\n");
    EXPECT_EQ(modele_simule(d, {"eb", "2"}).resultat.sortie, "1\r\n");
}

TEST(CarteModele, ExecutionsSimultanees)
{
    // Runs at the same time each change one field of the state: none may
    // undo another's, and the record stays whole.
    dossier_modele d("ead2 = sortie\neb1 = ligne(1)\n");
    std::vector<std::thread> runs;
    for (int k = 0; k < 12; ++k)
        runs.emplace_back([&d, k] {
            run r = k == 5 ? modele_simule(d, {"sb", "1", "1"}) : modele_simule(d, {"sad", "0", "0.48"});
            EXPECT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
        });
    for (auto &t : runs) t.join();
    std::ifstream f(d.chemin + "/.modele.txt.etat");
    std::string etat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(etat, "sortie 0x0C\nlignes 0x02\n");
    EXPECT_EQ(modele_simule(d, {"ead", "2"}).resultat.sortie, "0.479999999999999982\r\n");
    EXPECT_EQ(modele_simule(d, {"eb", "1"}).resultat.sortie, "1\r\n");
}

TEST(CarteModele, EtatDansLeDossierDExecution)
{
    // A model in a folder the user may only read (installed for a class):
    // the outputs are kept in the user's runtime folder. Root writes
    // anywhere, so as root the runs are made by nobody.
    simple_utilisateur u = en_simple_utilisateur(SIMULE_TRAVONEL);
    if (!u.impossible.empty()) GTEST_SKIP() << u.impossible;
    const std::vector<std::string> &avant = u.avant;
    dossier_modele d("ead2 = sortie\n");
    dossier_modele runtime("");
    ASSERT_EQ(chmod(d.chemin.c_str(), 0555), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(runtime.chemin.c_str(), 65534, 65534), 0);
    }
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime.chemin};
    run r = modele_simule(d, {"sad", "0", "0.48"}, SIMULE_TRAVONEL, env, avant);
    EXPECT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    r = modele_simule(d, {"ead", "2"}, SIMULE_TRAVONEL, env, avant);
    EXPECT_EQ(r.resultat.sortie, "0.479999999999999982\r\n") << r.resultat.erreurs;
    EXPECT_NE(access((d.chemin + "/.modele.txt.etat").c_str(), F_OK), 0);
    DIR *dossier = opendir(runtime.chemin.c_str());
    ASSERT_NE(dossier, nullptr);
    int etats = 0;
    while (dirent *e = readdir(dossier)) etats += std::string(e->d_name).starts_with("travonel-modele.txt-");
    closedir(dossier);
    EXPECT_EQ(etats, 1);
    // With nowhere to keep the outputs, the double complains before any access.
    r = modele_simule(d, {"ead", "2"}, SIMULE_TRAVONEL, {"XDG_RUNTIME_DIR=" + d.chemin}, avant);
    EXPECT_EQ(r.resultat.statut, 2);
    EXPECT_TRUE(r.resultat.erreurs.starts_with("carte simul\xC3\xA9" "e : pas de place")) << r.resultat.erreurs;
    EXPECT_EQ(r.trace, "");
}

TEST(CarteModele, SinusSuiviParDesExecutionsSuccessives)
{
    dossier_modele d("ead1 = 0.5 + sinus(0.4, 1)\n");
    auto sinus = [](double t) { return 0.5 + 0.4 * std::sin(2 * pi * t); };
    double premier = 0, dernier = 0;
    for (int k = 0; k < 10; ++k) {
        if (k > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lecture l = lire_ead(d, "1");
        sur_la_courbe(l, sinus);
        (k == 0 ? premier : dernier) = l.avant;
    }
    EXPECT_GE(dernier - premier, 0.9);  // spread over a second
}

TEST(CarteModele, ChargeApresTouch)
{
    dossier_modele d("ead2 = charge(1.0, 0.5)\n");
    auto charge = [](double t) { return t > 0 ? 1 - std::exp(-t / 0.5) : 0; };
    // Right after `touch`, then as if `touch` had been 0.25 s ... 3 s ago.
    for (int k = 0; k <= 12; ++k) {
        toucher(d, k * 0.25);
        sur_la_courbe(lire_ead(d, "2"), charge);
    }
}

TEST(CarteModele, EntreesLogiquesEtCapteurs)
{
    dossier_modele d("eb0 = 1\neb2 = 0.5\neb7 = 0.51\ncapteur_a = 8\ncapteur_b = 18\n");
    run r = modele_simule(d, {"eb", "7"});
    EXPECT_EQ(r.resultat.sortie, "1\r\n");
    EXPECT_EQ(r.trace, init_carte + "R 0x304 0x81\n");
    EXPECT_EQ(modele_simule(d, {"eb", "2"}).resultat.sortie, "0\r\n");
    // capteur_a's code is also inputs 8 to 15.
    EXPECT_EQ(modele_simule(d, {"eb", "11"}).resultat.sortie, "1\r\n");
    EXPECT_EQ(modele_simule(d, {"eb", "8"}).resultat.sortie, "0\r\n");
    EXPECT_EQ(modele_simule(d, {"nead", "1"}, SIMULE_TRAVONEL_IDENT).resultat.sortie, "voltm\xE8tre voie1\r\n");
    EXPECT_EQ(modele_simule(d, {"nead", "2"}, SIMULE_TRAVONEL_IDENT).resultat.sortie, "thermom\xE8tre voie0\r\n");
}

TEST(CarteModele, SerieEnregistree)
{
    dossier_modele d("ead1 = fichier(\"serie.csv\", \"connecteur A, voie 1\")\n");
    d.ecrire("serie.csv", "temps (s);connecteur A, voie 1 (V)\n0,000000;0,2\n1000,000000;0,3\n");
    toucher(d, 500);
    lecture l = lire_ead(d, "1");
    sur_la_courbe(l, [](double t) { return 0.2 + 0.1 * t / 1000; });
}

TEST(CarteModele, ModeleFautif)
{
    struct {
        const char *texte;
        int ligne;  // 0: the file itself
        const char *message;
    } cas[] = {
        {"# x\n\nead1 = sinu(0.4, 1)\n", 3, "signal inconnu"},
        {"ead1 = 0 ,5\n", 1, "attendu la fin de ligne"},
        {"ead1 = 0.5.1\n", 1, "nombre incorrect"},
        {"ead1 = 1\nead8 = 1\n", 2, "ead0 \xC3\xA0 ead7"},
        {"ead1 = (1 + sinus(1, 1)\n", 1, "\xC2\xAB ) \xC2\xBB"},
        {"eb1 = ligne(9)\n", 1, "pas de ligne"},
        {"ead1 = fichier(\"absent.csv\", 1)\n", 1, "absent.csv"},
    };
    for (const auto &c : cas) {
        dossier_modele d(c.texte);
        std::string trace = d.chemin + "/trace";
        for (const char *programme : {SIMULE_TRAVONEL, SIMULE_TRAVONEL_IDENT}) {
            issue r = lancer({programme, {"ead", "1"}, {"CARTE_SIMULEE=modele:" + d.modele, "CARTE_SIMULEE_TRACE=" + trace}, sortie_vers::tube, {}});
            EXPECT_EQ(r.statut, 2) << c.texte;
            EXPECT_EQ(r.sortie, "");
            std::string debut = "carte simul\xC3\xA9" "e : " + d.modele + ":" + std::to_string(c.ligne) + ": ";
            EXPECT_TRUE(r.erreurs.starts_with(debut)) << r.erreurs;
            EXPECT_NE(r.erreurs.find(c.message), std::string::npos) << r.erreurs;
            EXPECT_TRUE(r.erreurs.ends_with("\n"));
            EXPECT_NE(access(trace.c_str(), F_OK), 0) << "the trace was opened: " << c.texte;
        }
    }
}

TEST(CarteModele, ModeleIllisible)
{
    dossier_modele d("");
    mkdir((d.chemin + "/dossier.txt").c_str(), 0700);
    for (const std::string &nom : {d.chemin + "/absent.txt", d.chemin + "/dossier.txt", std::string()}) {
        issue r = lancer({SIMULE_TRAVONEL, {"sa", "0", "1"}, {"CARTE_SIMULEE=modele:" + nom}, sortie_vers::tube, {}});
        EXPECT_EQ(r.statut, 2) << nom;
        EXPECT_EQ(r.sortie, "");
        EXPECT_TRUE(r.erreurs.starts_with("carte simul\xC3\xA9" "e : " + nom)) << r.erreurs;
    }
}

// A model or a series that is a FIFO is refused at once with its line,
// never waited on: a hang ends by the timeout and fails the test.
TEST(CarteModele, TubeNommeRefuse)
{
    dossier_modele d("# x\nead1 = fichier(\"tube.csv\", 1)\n");
    ASSERT_EQ(mkfifo((d.chemin + "/tube.csv").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((d.chemin + "/tube.txt").c_str(), 0644), 0);
    const std::vector<std::string> delai = {"/usr/bin/timeout", "-s", "KILL", "20"};
    struct {
        std::string modele;
        std::string debut;
    } cas[] = {
        {d.modele, d.modele + ":2: tube.csv : pas un fichier ordinaire"},
        {d.chemin + "/tube.txt", d.chemin + "/tube.txt: pas un fichier ordinaire"},
    };
    for (const auto &c : cas) {
        for (const char *programme : {SIMULE_TRAVONEL, SIMULE_TRAVONEL_IDENT}) {
            issue r = lancer({programme, {"ead", "1"}, {"CARTE_SIMULEE=modele:" + c.modele}, sortie_vers::tube, delai});
            EXPECT_EQ(r.statut, 2) << c.modele << ": " << r.erreurs;
            EXPECT_EQ(r.sortie, "");
            EXPECT_TRUE(r.erreurs.starts_with("carte simul\xC3\xA9" "e : " + c.debut)) << r.erreurs;
        }
    }
}

// A byte the terminal would act on, or a NUL that would end the text, is
// shown escaped; a file name with a NUL is refused, not cut short to
// another file's name.
TEST(CarteModele, OctetsDeControleDansLesMessages)
{
    struct {
        std::string texte;
        std::string message;
    } cas[] = {
        {std::string("ead1 = 2\0x\n", 11), "1: attendu la fin de ligne, trouv\xC3\xA9 \xC2\xAB \\x00x \xC2\xBB\n"},
        {"ead1 = \x1B[31m\n", "1: attendu une expression, trouv\xC3\xA9 \xC2\xAB \\x1B[31m \xC2\xBB"},
        {std::string("ead1 = fichier(\"modele.txt\0.csv\", 1)\n", 38),
         "1: octet nul dans le nom de fichier \xC2\xAB modele.txt\\x00.csv \xC2\xBB\n"},
    };
    for (const auto &c : cas) {
        dossier_modele d(c.texte);
        issue r = lancer({SIMULE_TRAVONEL, {"ead", "1"}, {"CARTE_SIMULEE=modele:" + d.modele}, sortie_vers::tube, {}});
        EXPECT_EQ(r.statut, 2);
        std::string debut = "carte simul\xC3\xA9" "e : " + d.modele + ":";
        EXPECT_TRUE(r.erreurs.starts_with(debut + c.message)) << r.erreurs;
    }
}

// A constant input beyond the converter is said on every load, with its
// line; the run goes on and reads what the card's saturation gives.
TEST(CarteModele, ConstanteHorsDeLaPorteeSignalee)
{
    dossier_modele d("ead1 = 0.5\nead2 = 5\n");
    run r = modele_simule(d, {"ead", "2"});
    EXPECT_EQ(r.resultat.statut, 0);
    EXPECT_EQ(r.resultat.sortie, "1.02299999999999991\r\n");
    EXPECT_EQ(r.resultat.erreurs, "carte simul\xC3\xA9" "e : " + d.modele +
                                      ":2: ead2 vaut 5 V, hors de ce que le convertisseur lit (0 \xC3\xA0 1.023 V) : "
                                      "il lira 1.023 V\n");
    EXPECT_EQ(r.trace, init_carte + "W 0x309 0x40\nP 1\nR 0x30D 0x03\nR 0x30C 0xFF\n");
}

// A model whose series is large: the file read once however often it is
// named, two numbers a row; below what it needs, a French message and
// status 2 rather than an abort.
TEST(CarteModele, GrandeSerieSousUneLimiteDeMemoire)
{
    if (std::string pourquoi = limite_de_memoire_impossible(); !pourquoi.empty()) GTEST_SKIP() << pourquoi;
    std::string vingt = "ead0 = fichier(\"s.csv\", 1)";
    for (int k = 1; k < 20; ++k) vingt += " + fichier(\"s.csv\", 1)";
    dossier_modele d(vingt + "\n");
    {
        // 15 million rows, 60 MB; the last one gives the value held after.
        std::string bloc;
        for (int k = 0; k < 100000; ++k) bloc += "0,0\n";
        std::ofstream f(d.chemin + "/s.csv", std::ios::binary);
        f << "t,v\n";
        for (int k = 0; k < 150; ++k) f << bloc;
        f << "0,0.025\n";
    }
    const std::vector<std::string> un_gio = limite_de_memoire(1ULL << 30);
    const std::vector<std::string> peu = limite_de_memoire(256ULL << 20);
    issue r = lancer({SIMULE_TRAVONEL, {"ead", "0"}, {"CARTE_SIMULEE=modele:" + d.modele}, sortie_vers::tube, un_gio});
    EXPECT_EQ(r.statut, 0) << r.erreurs;
    EXPECT_EQ(r.sortie, "0.5\r\n");
    std::string manque = "carte simul\xC3\xA9" "e : m\xC3\xA9moire insuffisante pour lire le mod\xC3\xA8le " + d.modele + "\n";
    r = lancer({SIMULE_TRAVONEL, {"ead", "0"}, {"CARTE_SIMULEE=modele:" + d.modele}, sortie_vers::tube, peu});
    EXPECT_EQ(r.statut, 2);
    EXPECT_EQ(r.sortie, "");
    EXPECT_EQ(r.erreurs, manque);
#ifdef SIMULE_ACQUISITION
    r = lancer({SIMULE_ACQUISITION, {"-n", "1", "ead0"}, {"CARTE_SIMULEE=modele:" + d.modele, "LC_ALL=C"},
                sortie_vers::tube, un_gio});
    EXPECT_EQ(r.statut, 0) << r.erreurs;
    // The row's time is the clock just after the select write (how soon
    // depends on the machine), its bound's start before it.
    EXPECT_TRUE(std::regex_search(r.sortie, std::regex("\n0\\.[0-9]{6},0\\.5,0\\.[0-9]{6},[01]\n"))) << r.sortie;
    r = lancer({SIMULE_ACQUISITION, {"-n", "1", "ead0"}, {"CARTE_SIMULEE=modele:" + d.modele, "LC_ALL=C"},
                sortie_vers::tube, peu});
    EXPECT_EQ(r.statut, 2);
    EXPECT_EQ(r.sortie, "");
    EXPECT_EQ(r.erreurs, manque);
#endif
}

#ifdef SIMULE_ACQUISITION
// A series of travonel_acquisition follows the sine: each value lies on the
// curve near the time of its row, once the start of the series is placed on
// the model's timeline.
TEST(CarteModele, AcquisitionSuitLeSinus)
{
    dossier_modele d("ead1 = 0.5 + sinus(0.4, 1)\n");
    double lance = temps(d);
    issue r = lancer({SIMULE_ACQUISITION, {"-p", "10ms", "-d", "2s", "ead1"},
                      {"CARTE_SIMULEE=modele:" + d.modele, "LC_ALL=C"}, sortie_vers::tube, {}});
    double fini = temps(d);
    ASSERT_EQ(r.statut, 0) << r.erreurs;
    std::vector<std::pair<double, double>> lignes;
    std::size_t p = r.sortie.find('\n');  // the header
    ASSERT_NE(p, std::string::npos);
    while (p + 1 < r.sortie.size()) {
        std::size_t fin = r.sortie.find('\n', p + 1);
        std::string l = r.sortie.substr(p + 1, fin - p - 1);
        std::size_t virgule = l.find(',');
        lignes.emplace_back(std::strtod(l.c_str(), nullptr), std::strtod(l.c_str() + virgule + 1, nullptr));
        if (fin == std::string::npos) break;
        p = fin;
    }
    ASSERT_GE(lignes.size(), 150u);
    auto sinus = [](double t) { return 0.5 + 0.4 * std::sin(2 * pi * t); };
    // Rows taken undisturbed: on their slot, the next on the next (a stall of
    // the machine makes the next scan late, which the summary counts).
    std::vector<double> temps;
    for (auto [t, v] : lignes) temps.push_back(t);
    std::vector<std::pair<double, double>> jugees;
    for (std::size_t k = 0; k < lignes.size(); ++k)
        if (rang_a_l_heure(temps, k, 0.01)) jugees.push_back(lignes[k]);
    // A machine so busy that hardly a row kept its slot cannot be judged.
    if (jugees.size() < 10) GTEST_SKIP() << "only " << jugees.size() << " of " << lignes.size() << " rows on their slots";
    // The series started between the launch and the end less its last row.
    double meilleur = lance, ecart_min = 1e9;
    for (double debut = lance; debut <= fini - lignes.back().first; debut += 0.0001) {
        double ecart = 0;
        for (auto [t, v] : jugees) ecart = std::max(ecart, std::fabs(v - sinus(debut + t)));
        if (ecart < ecart_min) {
            ecart_min = ecart;
            meilleur = debut;
        }
    }
    // One raw step, plus the time between a row's time and its conversion.
    for (auto [t, v] : jugees) {
        auto [bas, haut] = etendue(sinus, meilleur + t - 0.02, meilleur + t + 0.02, 2000);
        EXPECT_GE(v, bas - 0.001) << t;
        EXPECT_LE(v, haut + 0.001) << t;
    }
}
#endif

}  // namespace
