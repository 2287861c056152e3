// Series that run an experiment, end to end against the simulated card: a
// trigger with the scans before it, outputs written at time zero and at the
// end however the series ends, named columns, the first JSON object, and the
// signals of the very first milliseconds. No time is asserted.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/lancee.h"

namespace {

// The value of the first column after the time.
double premiere_valeur(const std::string &ligne)
{
    std::size_t virgule = ligne.find(',');
    return std::stod(ligne.substr(virgule + 1));
}

std::string temps(const std::string &ligne) { return ligne.substr(0, ligne.find(',')); }

TEST(Experience, DeclenchementAvecLesMesuresDAvant)
{
    // A square wave between 0.1 V and 0.9 V, 2 Hz: the rising edge comes
    // after 50 scans below the threshold at 5 ms, more than the 10 kept.
    dossier_modele m("ead1 = 0.5 + carre(0.4, 2)\n");
    run r = simule({"-p", "5ms", "-t", "ead1:montant:0.5", "--avant", "10", "-n", "5", "ead1"}, "modele:" + m.modele);
    ASSERT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    std::vector<std::string> l = lignes(r.resultat.sortie);
    ASSERT_EQ(l.size(), 1u + 10u + 5u) << r.resultat.sortie;
    EXPECT_EQ(l[0], "temps (s),ead1 (V),avant (s),douteuse");
    long long avant = -1'000'000'000;
    for (std::size_t i = 1; i <= 10; ++i) {
        long long t = microsecondes(temps(l[i]));
        EXPECT_LT(t, 0) << l[i];
        EXPECT_GT(t, avant) << l[i];
        EXPECT_LT(premiere_valeur(l[i]), 0.5) << l[i];
        avant = t;
    }
    EXPECT_EQ(temps(l[11]), "0.000000");
    EXPECT_GE(premiere_valeur(l[11]), 0.5) << l[11];
    for (std::size_t i = 12; i < l.size(); ++i) EXPECT_GT(microsecondes(temps(l[i])), 0) << l[i];
    EXPECT_NE(r.resultat.erreurs.find("travonel_acquisition : 5 mesures en "), std::string::npos) << r.resultat.erreurs;
    EXPECT_NE(r.resultat.erreurs.find("d\xC3\xA9" "clencheur ead1 montant \xC3\xA0 0,5 V : d\xC3\xA9" "clench\xC3\xA9 "
                                      "apr\xC3\xA8s "),
              std::string::npos)
        << r.resultat.erreurs;
    EXPECT_NE(r.resultat.erreurs.find("10 mesures d'avant"), std::string::npos) << r.resultat.erreurs;

    // The same in JSON: the first object states the trigger and the model.
    run j = simule({"-f", "json", "-p", "5ms", "-t", "ead1:descendant:0.5", "--avant", "3", "-n", "2", "ead1"},
                   "modele:" + m.modele);
    ASSERT_EQ(j.resultat.statut, 0) << j.resultat.erreurs;
    // While it waits, the trigger's input about ten times a second, never
    // as a row and before the first object; the summary last.
    std::vector<std::string> k;
    for (const std::string &ligne : lignes(j.resultat.sortie)) {
        if (ligne.rfind("{\"veille\":", 0) == 0) {
            EXPECT_TRUE(k.empty()) << ligne;
            EXPECT_TRUE(std::regex_match(ligne, std::regex("\\{\"veille\":\\{\"ecoule\":[0-9]+\\.[0-9]{3},"
                                                           "\"entree\":\"ead1\",\"valeur\":0\\.[19]\\}\\}")))
                << ligne;
            continue;
        }
        k.push_back(ligne);
    }
    ASSERT_EQ(k.size(), 1u + 3u + 2u + 1u) << j.resultat.sortie;
    EXPECT_EQ(k.back().rfind("{\"bilan\":{\"fin\":\"terminee\",", 0), 0u) << k.back();
    EXPECT_NE(k[0].find("\"declencheur\":{\"entree\":\"ead1\",\"sens\":\"descendant\",\"seuil\":0.5,\"avant\":3}"),
              std::string::npos)
        << k[0];
    EXPECT_NE(k[0].find("\"carte\":\"simulee\",\"modele\":\"" + m.modele + "\""), std::string::npos) << k[0];
    EXPECT_TRUE(std::regex_match(k[1], std::regex("\\{\"temps\":-0\\.[0-9]{6},\"avant\":-0\\.[0-9]{6},\"valeurs\":\\[0\\.9\\]\\}"))) << k[1];
    EXPECT_TRUE(std::regex_match(k[4], std::regex("\\{\"temps\":0\\.000000,\"avant\":-0\\.[0-9]{6},\"valeurs\":\\[0\\.1\\]\\}"))) << k[4];
}

TEST(Experience, DeclencheurHorsDesColonnes)
{
    // eb3 is watched, not recorded: its port is read after the columns at
    // each scan until it fires. Here it never does (always 1, montant).
    run r = simule({"-p", "10ms", "-t", "eb3:montant", "--attente", "35ms", "-a", "sb0=1", "--fin", "sb0=0", "ead1"},
                   "30D=02,304=08");
    EXPECT_EQ(r.resultat.statut, 1);
    EXPECT_EQ(r.resultat.sortie, "temps (s),ead1 (V),avant (s),douteuse\n");
    EXPECT_NE(r.resultat.erreurs.find("rien n'a d\xC3\xA9" "clench\xC3\xA9 en 0,035 s (d\xC3\xA9" "clencheur eb3 montant)"),
              std::string::npos)
        << r.resultat.erreurs;
    // Each scan: the column, then the trigger's port. No start action, the
    // end action written all the same.
    std::string scan = "W 0x309 0x20\nP 1\nR 0x30D 0x02\nR 0x30C 0x00\nR 0x304 0x08\n";
    ASSERT_EQ(r.trace.substr(0, init_carte.size() + scan.size()), init_carte + scan);
    EXPECT_EQ(r.trace.find("W 0x311 0x01"), std::string::npos);
    EXPECT_TRUE(r.trace.ends_with(scan + "R 0x311 0x00\nW 0x311 0x00\n")) << r.trace;
    EXPECT_NE(r.resultat.erreurs.find("actions de fin : sb0=0\n"), std::string::npos) << r.resultat.erreurs;
}

TEST(Experience, ActionsAuTempsZeroEtALaFin)
{
    run r = simule({"-p", "10ms", "-n", "3", "-a", "sb0=1", "-a", "sad0=2.5", "--fin", "sb0=0", "--fin", "sa0=0", "ead1"},
                   "30D=02");
    ASSERT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    std::string scan = "W 0x309 0x20\nP 1\nR 0x30D 0x02\nR 0x30C 0x00\n";
    // Line 0 set (read-change-write of its port) and code 62 for 2.5 V just
    // before the first conversion; reset after the last.
    EXPECT_EQ(r.trace, init_carte + "R 0x311 0x00\nW 0x311 0x01\nW 0x310 0x3E\n" + scan + scan + scan +
                           "R 0x311 0x00\nW 0x311 0x00\nW 0x310 0x00\n");
    std::vector<std::string> l = lignes(r.resultat.sortie);
    EXPECT_EQ(l.size(), 4u);
    EXPECT_TRUE(std::regex_search(r.resultat.erreurs,
                                  std::regex("actions au temps z\xC3\xA9ro : sb0=1 \xC3\xA0 -0,[0-9]{6} s, sad0=2,5 \xC3\xA0 "
                                             "-0,[0-9]{6} s\ntravonel_acquisition : actions de fin : sb0=0 \xC3\xA0 "
                                             "0,[0-9]{6} s, sa0=0 \xC3\xA0 0,[0-9]{6} s\n$")))
        << r.resultat.erreurs;
    run j = simule({"-f", "json", "-n", "1", "-a", "sb0=1", "--fin", "sb0=0", "ead1"}, "30D=02");
    EXPECT_TRUE(std::regex_search(j.resultat.sortie,
                                  std::regex("\"actions\":\\[\\{\"sortie\":\"sb0\",\"valeur\":1,\"temps\":-0\\.[0-9]{6}\\}\\],"
                                             "\"fin\":\\[\\{\"sortie\":\"sb0\",\"valeur\":0\\}\\]")))
        << j.resultat.sortie;
}

// The end actions after each way a series can end early.
TEST(Experience, FinQuelleQueSoitLaFin)
{
    const std::string remise = "R 0x311 0x00\nW 0x311 0x00\n";
    // A full disk, as standard output and as -o.
    if (access("/dev/full", W_OK) == 0) {
        run r = simule({"-p", "10ms", "-n", "3", "-a", "sb0=1", "--fin", "sb0=0", "ead1"}, "30D=02", {},
                       sortie_vers::dev_full);
        EXPECT_EQ(r.resultat.statut, 1);
        EXPECT_NE(r.resultat.erreurs.find("plus de place sur le disque"), std::string::npos) << r.resultat.erreurs;
        EXPECT_TRUE(r.trace.ends_with(remise)) << r.trace;
        run o = simule({"-f", "json", "-n", "3", "-o", "/dev/full", "-a", "sb0=1", "--fin", "sb0=0", "ead1"}, "30D=02");
        EXPECT_EQ(o.resultat.statut, 1);
        EXPECT_NE(o.trace.find("W 0x311 0x01\n"), std::string::npos) << o.trace;
        EXPECT_TRUE(o.trace.ends_with(remise)) << o.trace;
    }
    // SIGTERM, SIGINT, SIGHUP in an open-ended series, and SIGINT while
    // waiting for a trigger that never fires: status 0, the summary.
    struct {
        std::vector<std::string> args;
        int signal;
        const char *dans_le_bilan;
    } cas[] = {
        {{"-p", "5ms", "-a", "sb0=1", "--fin", "sb0=0", "ead1"}, SIGTERM, "; interrompue\n"},
        {{"-p", "5ms", "-a", "sb0=1", "--fin", "sb0=0", "ead1"}, SIGHUP, "; interrompue\n"},
        {{"-p", "5ms", "-t", "eb0:montant", "-a", "sb0=1", "--fin", "sb0=0", "ead1"}, SIGINT,
         "travonel_acquisition : 0 mesure en 0,000 s"},
    };
    for (const auto &c : cas) {
        fichier_temporaire trace, f;
        en_cours p = demarrer(c.args, f.chemin, {"CARTE_SIMULEE=30D=02", "CARTE_SIMULEE_TRACE=" + trace.chemin});
        auto conversions = [&] {
            std::string t = trace.contenu();
            return std::count(t.begin(), t.end(), 'P');
        };
        for (int i = 0; i < 500 && conversions() < 4; ++i) usleep(10'000);
        kill(p.pid, c.signal);
        int statut = attendre_au_plus(p.pid, 10);
        std::string erreurs = lire_tout(p.erreurs);
        close(p.sortie);
        close(p.erreurs);
        EXPECT_EQ(statut, 0) << erreurs;
        EXPECT_NE(erreurs.find(c.dans_le_bilan), std::string::npos) << erreurs;
        EXPECT_TRUE(trace.contenu().ends_with(remise)) << c.signal;
        if (c.signal == SIGINT) {
            // Nothing fired: no row, the start action never written.
            EXPECT_EQ(f.contenu(), "temps (s),ead1 (V),avant (s),douteuse\n");
            EXPECT_NE(erreurs.find("rien n'a d\xC3\xA9" "clench\xC3\xA9"), std::string::npos) << erreurs;
            EXPECT_EQ(trace.contenu().find("W 0x311 0x01"), std::string::npos);
        }
    }
}

TEST(Experience, MemoireInsuffisante)
{
    // A ring of a million scans of eight columns (64 MB) under a 48 MB
    // address space: the series ends with a message and status 1, and the
    // end action is written all the same.
    if (std::string pourquoi = limite_de_memoire_impossible(); !pourquoi.empty()) GTEST_SKIP() << pourquoi;
    run r = simule({"-t", "eb0:montant", "--avant", "1000000", "--fin", "sb0=0", "ead0", "ead1", "ead2", "ead3",
                    "ead4", "ead5", "ead6", "ead7"},
                   "30D=02", {}, sortie_vers::tube, limite_de_memoire(48 << 20));
    EXPECT_EQ(r.resultat.statut, 1) << r.resultat.erreurs;
    EXPECT_NE(r.resultat.erreurs.find("m\xC3\xA9moire insuffisante"), std::string::npos) << r.resultat.erreurs;
    EXPECT_TRUE(r.trace.ends_with("R 0x311 0x00\nW 0x311 0x00\n")) << r.trace;
}

TEST(Experience, LecteurPartiPendantUneLonguePeriode)
{
    // The reader of the pipe goes (its process died) while the series sleeps
    // for an hour: the series ends as a failed write, at once, with its end
    // action, instead of at the next row.
    fichier_temporaire trace;
    en_cours p = demarrer({"-p", "1h", "-a", "sb0=1", "--fin", "sb0=0", "ead1"}, "",
                          {"CARTE_SIMULEE=30D=02", "CARTE_SIMULEE_TRACE=" + trace.chemin});
    std::string lu;
    char b[256];
    while (std::count(lu.begin(), lu.end(), '\n') < 2) {
        ssize_t n = read(p.sortie, b, sizeof b);
        ASSERT_GT(n, 0);
        lu.append(b, static_cast<std::size_t>(n));
    }
    close(p.sortie);
    int statut = attendre_au_plus(p.pid, 20);
    std::string erreurs = lire_tout(p.erreurs);
    close(p.erreurs);
    EXPECT_EQ(statut, 1) << erreurs;
    EXPECT_NE(erreurs.find("le lecteur de la sortie est parti"), std::string::npos) << erreurs;
    EXPECT_TRUE(trace.contenu().ends_with("R 0x311 0x00\nW 0x311 0x00\n")) << trace.contenu();
}

// True once the process catches SIGINT, SIGTERM and SIGHUP (its handlers
// are in place), as /proc shows it.
bool signaux_pris(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string ligne;
    while (std::getline(f, ligne))
        if (ligne.rfind("SigCgt:", 0) == 0) {
            unsigned long long masque = std::stoull(ligne.substr(7), nullptr, 16);
            unsigned long long voulus = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1));
            return (masque & voulus) == voulus;
        }
    return false;
}

TEST(Experience, SignalDesLesPremieresMillisecondes)
{
    // At 1 to 2 ms after the start, the program is still reading its
    // options or measuring what a pause costs: the signal must already give
    // the documented ending, never the default death. On a loaded machine
    // the program may not have run at all by then: nothing can catch a
    // signal before its first instructions, so the test then waits until it
    // has (its handlers show in /proc), and signals at once.
    static const std::regex bilan("(.*\n)?travonel_acquisition : [0-9]+ mesures? en [0-9]+,[0-9]{3} s ; .* ; interrompue\n"
                                  "(?:travonel_acquisition : priorit\xC3\xA9 [^\n]*\n)?");
    for (int essai = 0; essai < 20; ++essai) {
        en_cours p = demarrer({"-p", "1.2ms", "ead0"}, "", {"CARTE_SIMULEE=30D=02,30C=00"});
        usleep(static_cast<useconds_t>(1000 + 50 * essai));
        for (int i = 0; i < 50'000 && !signaux_pris(p.pid); ++i) usleep(100);
        kill(p.pid, essai % 3 == 0 ? SIGTERM : essai % 3 == 1 ? SIGINT : SIGHUP);
        std::string sortie = lire_tout(p.sortie);
        int statut = attendre_au_plus(p.pid, 10);
        std::string erreurs = lire_tout(p.erreurs);
        close(p.sortie);
        close(p.erreurs);
        EXPECT_EQ(statut, 0) << "try " << essai << ": " << erreurs;
        EXPECT_TRUE(std::regex_match(erreurs, bilan)) << "try " << essai << ": " << erreurs;
        EXPECT_TRUE(sortie.rfind("temps (s),ead0 (V),avant (s),douteuse\n", 0) == 0) << sortie;
    }
}

TEST(Experience, SignauxPrisAvantLesOptions)
{
    // The handlers are in place before the command line is read: with its
    // standard output on a pipe already full, the program waits in writing
    // its --help, and by then catches the three signals.
    int tube[2];
    ASSERT_EQ(pipe2(tube, O_CLOEXEC), 0);
    fcntl(tube[1], F_SETPIPE_SZ, 4096);
    fcntl(tube[1], F_SETFL, O_NONBLOCK);
    std::string plein(4096, 'x');
    while (write(tube[1], plein.data(), plein.size()) > 0) {
    }
    fcntl(tube[1], F_SETFL, 0);
    std::string programme = SIMULE_ACQUISITION, option = "--help", carte = "CARTE_SIMULEE=30D=02";
    char *argv[] = {programme.data(), option.data(), nullptr};
    char *envp[] = {carte.data(), nullptr};
    posix_spawn_file_actions_t a;
    posix_spawn_file_actions_init(&a);
    posix_spawn_file_actions_adddup2(&a, tube[1], 1);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &a, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&a);
    close(tube[1]);
    bool pris = false;
    for (int i = 0; i < 50'000 && !(pris = signaux_pris(pid)); ++i) usleep(100);
    EXPECT_TRUE(pris);
    std::string sortie = lire_tout(tube[0]);
    close(tube[0]);
    EXPECT_EQ(attendre_au_plus(pid, 10), 0);
    EXPECT_NE(sortie.find("Usage : travonel_acquisition"), std::string::npos);
}

TEST(Experience, SortieVersUnTubeNommeSansLecteur)
{
    // -o to a FIFO nobody opens waits for a reader, as the shell's ">"
    // does; a signal there ends cleanly, with a true message and the end
    // actions.
    char gabarit[] = "/tmp/travonel-fifo-XXXXXX";
    ASSERT_NE(mkdtemp(gabarit), nullptr);
    std::string fifo = std::string(gabarit) + "/tube";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fichier_temporaire trace;
    en_cours p = demarrer({"-o", fifo, "-n", "3", "--fin", "sb0=0", "ead1"}, "",
                          {"CARTE_SIMULEE=30D=02", "CARTE_SIMULEE_TRACE=" + trace.chemin});
    for (int i = 0; i < 500 && trace.contenu().size() < init_carte.size(); ++i) usleep(10'000);
    usleep(100'000);
    kill(p.pid, SIGTERM);
    int statut = attendre_au_plus(p.pid, 10);
    std::string erreurs = lire_tout(p.erreurs);
    close(p.sortie);
    close(p.erreurs);
    unlink(fifo.c_str());
    rmdir(gabarit);
    EXPECT_EQ(statut, 0) << erreurs;
    EXPECT_NE(erreurs.find("interrompu avant qu'un lecteur ouvre \xC2\xAB " + fifo + " \xC2\xBB"), std::string::npos)
        << erreurs;
    EXPECT_EQ(erreurs.find("erreur syst\xC3\xA8me"), std::string::npos) << erreurs;
    EXPECT_NE(erreurs.find("; interrompue\n"), std::string::npos) << erreurs;
    EXPECT_EQ(trace.contenu(), init_carte + "R 0x311 0x00\nW 0x311 0x00\n");
}

TEST(Experience, NomsDeColonnes)
{
    run r = simule({"-n", "2", "-p", "10ms", "--nom", "ead2=u_C", "ead2"}, "30D=02");
    ASSERT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    std::vector<std::string> l = lignes(r.resultat.sortie);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], "temps (s),u_C (V),avant (s),douteuse");
    // With a scale, its unit follows the name; a non-UTF-8-free name.
    run e = simule({"-n", "1", "-N", "ead0=\xCE\xB8", "-e", "ead0:100:0:\xC2\xB0" "C", "-N", "eb1=porte", "ead0", "eb1", "ea3"},
                   "30D=02");
    EXPECT_EQ(lignes(e.resultat.sortie)[0], "temps (s),\xCE\xB8 (\xC2\xB0" "C),porte,ea3,avant (s),douteuse");
    // The same header in any locale, with a forced decimal mark.
    run v = simule({"-n", "1", "--decimal", "virgule", "-N", "ead2=u_C", "ead2", "eb0"}, "30D=02", {"LC_ALL=C"});
    std::vector<std::string> w = lignes(v.resultat.sortie);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], "temps (s);u_C (V);eb0;avant (s);douteuse");
    EXPECT_TRUE(std::regex_match(w[1], std::regex("0,[0-9]{6};0,512;0;0,[0-9]{6};[01]"))) << w[1];
    // In JSON, per column: the connector's label and the sensor recognised
    // (a voltmeter on connector A; code 0 on B is no sensor), and for an ead
    // input of a connector, its code and what converted its volts (nothing:
    // no calibration, and the table knows no voltmeter's conversion).
    run j = simule({"-f", "json", "-c", "-n", "1", "-N", "ead1=u", "ead0", "ea3", "ead1"}, "30D=02,314=08",
                   {"HOME=/nonexistent", "TRAVONEL_ETALONNAGES_LABO=/nonexistent"});
    EXPECT_NE(j.resultat.sortie.find("{\"entree\":\"ead0\",\"nom\":\"voltm\xC3\xA8tre voie0\",\"unite\":\"V\","
                                     "\"connecteur\":\"Connecteur A, voie 0\",\"capteur\":\"voltm\xC3\xA8tre\",\"code\":8,"
                                     "\"grandeur\":\"tension\",\"conversion\":null,\"etalonnage\":null},"
                                     "{\"entree\":\"ea3\",\"nom\":\"ea3\",\"unite\":\"\",\"connecteur\":\"connecteur B, voie 1\","
                                     "\"capteur\":null},{\"entree\":\"ead1\",\"nom\":\"u\",\"unite\":\"V\","
                                     "\"connecteur\":\"connecteur A, voie 1\",\"capteur\":\"voltm\xC3\xA8tre\",\"code\":8,"
                                     "\"grandeur\":\"tension\",\"conversion\":null,\"etalonnage\":null}]"),
              std::string::npos)
        << j.resultat.sortie;
    run p = simule({"-n", "1", "--decimal", "point", "ead2"}, "30D=02", {"LC_ALL=fr_FR.UTF-8"});
    EXPECT_TRUE(
        std::regex_match(lignes(p.resultat.sortie)[1], std::regex("0\\.[0-9]{6},0\\.512,0\\.[0-9]{6},[01]")))
        << p.resultat.sortie;
}

TEST(Experience, EnteteLuParNumpy)
{
    // The header as numpy.genfromtxt(names=True) reads it: one name per
    // column, the values under them.
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    issue numpy = lancer({"/usr/bin/python3", {"-c", "import numpy"}, {}, sortie_vers::tube, {}});
    if (numpy.statut != 0) GTEST_SKIP() << "no numpy";
    fichier_temporaire f;
    run r = simule({"-n", "3", "-p", "10ms", "-o", f.chemin, "--nom", "ead2=u_C", "ead2", "eb1", "ea3"}, "30D=02");
    ASSERT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    issue p = lancer({"/usr/bin/python3",
                      {"-c",
                       "import sys, numpy\n"
                       "d = numpy.genfromtxt(sys.argv[1], names=True, delimiter=',')\n"
                       "print(','.join(d.dtype.names), len(d), d['u_C_V'][0], d['eb1'][2], d['ea3'][1],\n"
                       "      bool((d['avant_s'] <= d['temps_s']).all()), set(d['douteuse']) <= {0, 1})\n",
                       f.chemin},
                      {},
                      sortie_vers::tube,
                      {}});
    EXPECT_EQ(p.statut, 0) << p.erreurs;
    EXPECT_EQ(p.sortie, "temps_s,u_C_V,eb1,ea3,avant_s,douteuse 3 0.512 0.0 512.0 True True\n") << p.erreurs;
}

TEST(Experience, RefusSansToucherLaCarte)
{
    // Every bad trigger, action or name: status 2, what is wrong, no port.
    struct {
        std::vector<std::string> args;
        const char *dans_le_message;
    } cas[] = {
        {{"-t", "ead1:montant", "ead1"}, "il faut un seuil pour une entr\xC3\xA9" "e analogique"},
        {{"-t", "ead1:monte:0.5", "ead1"}, "sens inconnu : \xC2\xAB monte \xC2\xBB (montant ou descendant)"},
        {{"-t", "eb0:montant:0.5", "ead1"}, "une entr\xC3\xA9" "e logique n'a pas de seuil"},
        {{"-t", "ead8:montant:0.5", "ead1"}, "entr\xC3\xA9" "e inconnue : \xC2\xAB ead8 \xC2\xBB"},
        {{"-t", "ead1:montant:0.5", "--attente", "0", "ead1"}, "attente incorrecte"},
        {{"--avant", "5", "ead1"}, "--avant ne sert qu'avec un d\xC3\xA9" "clencheur"},
        {{"-a", "sb0=2", "ead1"}, "valeur incorrecte pour sb0 : \xC2\xAB 2 \xC2\xBB (0 ou 1)"},
        {{"-a", "sb7=1", "ead1"}, "sortie inconnue : \xC2\xAB sb7 \xC2\xBB"},
        {{"--fin", "sad0=12", "ead1"}, "valeur incorrecte pour sad0 : \xC2\xAB 12 \xC2\xBB (des volts de 0 \xC3\xA0 10.2)"},
        {{"--fin", "sa0=300", "ead1"}, "valeur incorrecte pour sa0"},
        {{"-a", "sb0", "ead1"}, "SORTIE=VALEUR"},
        {{"-N", "ead1=a,b", "ead1"}, "s\xC3\xA9parateur de CSV"},
        {{"-N", "ead1=\"x\"", "ead1"}, "guillemet"},
        {{"-N", "ead1=a\nb", "ead1"}, "caract\xC3\xA8re de contr\xC3\xB4le"},
        {{"-N", "ead1=\xFF", "ead1"}, "UTF-8"},
        {{"-N", "ead2=u", "ead1"}, "pas parmi les entr\xC3\xA9" "es"},
        {{"--decimal", "deux", "ead1"}, "s\xC3\xA9parateur d\xC3\xA9" "cimal inconnu"},
        {{"ead\xFF"}, "entr\xC3\xA9" "e inconnue : \xC2\xAB ead\\xFF \xC2\xBB"},
    };
    for (const auto &c : cas) {
        run r = simule(c.args, "30D=02");
        refusee_sans_toucher_la_carte(r, c.dans_le_message);
    }
}

TEST(Experience, AideSurUneSortiePleine)
{
    // --help and --version are the output asked for: if it cannot be
    // written, status 1 and a message.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    for (const char *option : {"--help", "-V"}) {
        issue r = lancer({SIMULE_ACQUISITION, {option}, {"CARTE_SIMULEE=30D=02"}, sortie_vers::dev_full, {}});
        EXPECT_EQ(r.statut, 1) << option;
        EXPECT_EQ(r.erreurs, "travonel_acquisition : \xC3\xA9" "criture impossible sur la sortie standard : plus de "
                             "place sur le disque\n");
    }
}

}  // namespace
