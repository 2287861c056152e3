// Photogate timing (--chrono) end to end against the simulated card: the
// rows against the edges of a model whose signal is known, the ports a pass
// reads, the refusals, the end by a signal. No speed is asserted: intervals
// are checked against the worst gap the run itself reports.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/time.h>
#include <ctime>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/lancee.h"

namespace {

// "travonel_acquisition : 100 fronts en 4,950 s ; 812345 passages par
// seconde, écart maximal entre deux passages 0,012 ms"
const std::regex bilan("travonel_acquisition : ([0-9]+) fronts? en ([0-9]+),([0-9]{3}) s ; ([0-9]+) passages par "
                       "seconde, \xC3\xA9" "cart maximal entre deux passages ([0-9]+),([0-9]{3}) ms"
                       "( ; incertitude maximale d'un front ([0-9]+),([0-9]{3}) ms)?"
                       "( ; r\xC3\xA9solution demand\xC3\xA9" "e ([0-9]+),([0-9]{3}) ms, obtenue ([0-9]+),([0-9]{3}) ms)?"
                       "( ; interrompue)?\n"
                       // The scheduling the run had, on a line of its own.
                       "(?:travonel_acquisition : priorit\xC3\xA9 [^\n]*\n)?"
                       // Where a stall of the machine kept the watch from looking.
                       "(?:travonel_acquisition : l'enregistreur n'a pas regard\xC3\xA9 [^\n]*\n)?");

struct resume {
    long fronts = -1;
    long duree_ms = -1;
    long passages_par_seconde = -1;
    long ecart_us = -1;
    long incertitude_us = -1;  // -1: no edge written
    long resolution_demandee_us = -1, resolution_obtenue_us = -1;  // with --resolution
    bool interrompue = false;
};

resume lire_bilan(const std::string &erreurs)
{
    std::smatch m;
    resume r;
    if (!std::regex_match(erreurs, m, bilan)) {
        ADD_FAILURE() << "summary: " << erreurs;
        return r;
    }
    r.fronts = std::stol(m[1]);
    r.duree_ms = std::stol(m[2]) * 1000 + std::stol(m[3]);
    r.passages_par_seconde = std::stol(m[4]);
    r.ecart_us = std::stol(m[5]) * 1000 + std::stol(m[6]);
    if (m[7].matched) r.incertitude_us = std::stol(m[8]) * 1000 + std::stol(m[9]);
    if (m[10].matched) {
        r.resolution_demandee_us = std::stol(m[11]) * 1000 + std::stol(m[12]);
        r.resolution_obtenue_us = std::stol(m[13]) * 1000 + std::stol(m[14]);
    }
    r.interrompue = m[15].matched;
    return r;
}

struct front {
    long long temps_us;
    std::string entree;
    int etat;
    long long avant_us;  // the last pass that saw the old state
};

// The rows after the header, "s.uuuuuu,ebN,E,0.uuuuuu" (the last field the
// edge's bound, temps - avant).
std::vector<front> fronts(const std::vector<std::string> &l)
{
    static const std::regex forme("([0-9]+)\\.([0-9]{6}),(eb[0-9]+),([01]),([0-9]+)\\.([0-9]{6})");
    std::vector<front> f;
    for (std::size_t i = 1; i < l.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(l[i], m, forme)) {
            ADD_FAILURE() << "row " << i << ": " << l[i];
            continue;
        }
        long long temps = std::stoll(m[1]) * 1'000'000 + std::stoll(m[2]);
        f.push_back({temps, m[3], std::stoi(m[4]), temps - (std::stoll(m[5]) * 1'000'000 + std::stoll(m[6]))});
    }
    return f;
}

// Two edges of a model whose edges are `espacement_us` apart (from its own
// time zero): some odd number of spacings separates them, and it lies within
// the bounds the rows give, whatever stalls the run went through.
void intervalle_dans_les_bornes(const front &a, const front &b, long long espacement_us, const std::string &quoi)
{
    long long bas = b.avant_us - a.temps_us, haut = b.temps_us - a.avant_us;
    ASSERT_LE(a.avant_us, a.temps_us) << quoi;
    bool trouve = false;
    for (long long k = 1; k * espacement_us <= haut; k += 2)
        if (k * espacement_us >= bas) trouve = true;
    EXPECT_TRUE(trouve) << quoi << ": no odd multiple of " << espacement_us << " us in [" << bas << ", " << haut << "]";
}

std::string lire_fichier(const std::string &chemin)
{
    std::ifstream f(chemin, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(Chrono, CarreDe10HzCentFronts)
{
    // An edge every 50 ms. Each is seen at the first pass after it and
    // after the last pass that did not see it: each interval is an odd
    // number of 50 ms within the two rows' bounds (more than one when a
    // stall of the machine hid a whole pulse, which the bounds then show).
    dossier_modele d("eb0 = carre(1, 10)\n");
    run r = simule_sans_trace({"--chrono", "-n", "100", "eb0"}, "modele:" + d.modele);
    ASSERT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    std::vector<std::string> l = lignes(r.resultat.sortie);
    ASSERT_EQ(l.size(), 101u);
    EXPECT_EQ(l[0], "temps (s),entree,etat,incertitude (s)");
    resume b = lire_bilan(r.resultat.erreurs);
    EXPECT_EQ(b.fronts, 100);
    EXPECT_FALSE(b.interrompue);
    EXPECT_GT(b.passages_par_seconde, 0);
    std::vector<front> f = fronts(l);
    ASSERT_EQ(f.size(), 100u);
    for (std::size_t i = 0; i < f.size(); ++i) {
        EXPECT_EQ(f[i].entree, "eb0");
        if (i == 0) continue;
        EXPECT_NE(f[i].etat, f[i - 1].etat) << "row " << i;
        intervalle_dans_les_bornes(f[i - 1], f[i], 50'000, "row " + std::to_string(i));
        EXPECT_LE(f[i].temps_us - f[i].avant_us, b.incertitude_us) << "row " << i;
    }
    EXPECT_GE(b.duree_ms, f.back().temps_us / 1000);
}

TEST(Chrono, DeuxEntreesEnJson)
{
    // eb1 changes every 125 ms, eb0 every 50 ms: at 0.25 s and 0.5 s both at
    // once; the rows follow the order of the inputs as given.
    dossier_modele d("eb0 = carre(1, 10)\neb1 = carre(1, 4)\n");
    run r = simule_sans_trace({"-f", "json", "--chrono", "-n", "12", "eb1", "eb0"}, "modele:" + d.modele);
    ASSERT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    std::vector<std::string> l = lignes(r.resultat.sortie);
    ASSERT_EQ(l.size(), 14u);
    EXPECT_NE(l[0].find("\"periode\":null"), std::string::npos) << l[0];
    EXPECT_NE(l[0].find("\"chrono\":[\"eb1\",\"eb0\"]"), std::string::npos) << l[0];
    static const std::regex forme(
        "\\{\"temps\":[0-9]+\\.[0-9]{6},\"avant\":[0-9]+\\.[0-9]{6},\"entree\":\"(eb[01])\",\"etat\":[01]\\}");
    int par_entree[2] = {0, 0};
    for (std::size_t i = 1; i < l.size() - 1; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l[i], m, forme)) << l[i];
        ++par_entree[m[1] == "eb1" ? 1 : 0];
    }
    // Over 12 edges, eb0 changes 2.5 times as often as eb1.
    EXPECT_GE(par_entree[0], 7);
    EXPECT_GE(par_entree[1], 2);
    EXPECT_EQ(lire_bilan(r.resultat.erreurs).fronts, 12);
    EXPECT_EQ(l.back().rfind("{\"bilan\":{\"fin\":\"terminee\",", 0), 0u) << l.back();
    EXPECT_NE(l.back().find("\"fronts\":12,"), std::string::npos) << l.back();
}

TEST(Chrono, UneLectureParPortEtParPassage)
{
    // A card that never changes: no row; the trace is the card's set-up then
    // whole passes, each reading the ports of the watched inputs once.
    struct {
        std::vector<std::string> entrees;
        std::string passage;
    } cas[] = {
        {{"eb0", "eb5"}, "R 0x304 0x21\n"},
        {{"eb12"}, "R 0x314 0x10\n"},
        {{"eb9", "eb2", "eb15"}, "R 0x304 0x21\nR 0x314 0x10\n"},
    };
    for (const auto &c : cas) {
        std::vector<std::string> args{"--chrono", "-d", "20ms"};
        args.insert(args.end(), c.entrees.begin(), c.entrees.end());
        run r = simule(args, "304=21,314=10");
        ASSERT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
        EXPECT_EQ(r.resultat.sortie, "temps (s),entree,etat,incertitude (s)\n");
        ASSERT_EQ(r.trace.rfind(init_carte, 0), 0u);
        std::string passages = r.trace.substr(init_carte.size());
        ASSERT_FALSE(passages.empty());
        ASSERT_EQ(passages.size() % c.passage.size(), 0u) << c.passage;
        for (std::size_t i = 0; i < passages.size(); i += c.passage.size())
            ASSERT_EQ(passages.substr(i, c.passage.size()), c.passage) << "at byte " << i;
        resume b = lire_bilan(r.resultat.erreurs);
        EXPECT_EQ(b.fronts, 0);
        EXPECT_EQ(b.duree_ms, 20);
    }
}

TEST(Chrono, DureeEtResolution)
{
    // -d bounds the time from time zero; --resolution sleeps that long
    // between passes, so no gap is shorter and the rate follows.
    dossier_modele d("eb0 = carre(1, 10)\n");
    run r = simule_sans_trace({"--chrono", "-d", "300ms", "--resolution", "2ms", "eb0"}, "modele:" + d.modele);
    ASSERT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    std::vector<front> f = fronts(lignes(r.resultat.sortie));
    resume b = lire_bilan(r.resultat.erreurs);
    EXPECT_EQ(b.duree_ms, 300);
    EXPECT_EQ(b.fronts, static_cast<long>(f.size()));
    EXPECT_GE(f.size(), 4u);  // 6 edges fall in 300 ms; the last may be past the bound when seen
    for (const front &x : f) EXPECT_LT(x.temps_us, 300'000);
    EXPECT_GE(b.ecart_us, 2'000);
    EXPECT_LE(b.passages_par_seconde, 500);
    // The summary says what was asked and what the passes gave: never less.
    EXPECT_EQ(b.resolution_demandee_us, 2'000);
    EXPECT_GE(b.resolution_obtenue_us, 2'000);
}

TEST(Chrono, ChuteLibreAvecUneResolutionFine)
{
    // A free fall through a photogate: a pulse of 2.26 ms, here one every
    // 100 ms, watched at 10 us after a trigger on its rising edge. The run
    // once missed the pulse's end and never ended: it must end, with the
    // pulse's width within the bounds its two rows give, and say the
    // resolution it obtained beside the one asked.
    dossier_modele d("eb0 = sin(2 * pi * 10 * t) > 0.99748\n");  // 2260.25 us above
    for (int essai = 0; essai < 3; ++essai) {
        std::vector<std::string> args{"--chrono", "--resolution", "10us", "-t", "eb0:montant", "-n", "2",
                                      "--attente", "5s", "eb0"};
        en_cours p = demarrer(args, "", {"CARTE_SIMULEE=modele:" + d.modele});
        std::string sortie = lire_tout(p.sortie);
        ASSERT_EQ(attendre_au_plus(p.pid, 20), 0) << essai;
        std::string erreurs = lire_tout(p.erreurs);
        close(p.sortie);
        close(p.erreurs);
        std::vector<front> f = fronts(lignes(sortie));
        ASSERT_EQ(f.size(), 2u) << sortie;
        EXPECT_EQ(f[0].etat, 1);
        EXPECT_EQ(f[1].etat, 0);
        EXPECT_LE(f[1].avant_us - f[0].temps_us, 2'261) << sortie;
        EXPECT_GE(f[1].temps_us - f[0].avant_us, 2'260) << sortie;
        resume b = lire_bilan(erreurs.substr(0, erreurs.find('\n') + 1));
        EXPECT_EQ(b.resolution_demandee_us, 10);
        EXPECT_GE(b.resolution_obtenue_us, 10);
    }
}

TEST(Chrono, BornesTenuesMalgreLesArrets)
{
    // The run is stopped (SIGSTOP) and resumed again and again, at random
    // instants: between a clock read and a port read too. Every edge still
    // lies within its bounds: between two rows, an odd number of the
    // model's 10 ms half-periods, inside what the rows allow.
    dossier_modele d("eb0 = carre(1, 50)\n");
    std::string sortie = d.chemin + "/fronts.csv";
    en_cours p = demarrer({"--chrono", "-d", "1500ms", "-o", sortie, "eb0"}, "", {"CARTE_SIMULEE=modele:" + d.modele});
    unsigned graine = 12345;
    for (int i = 0; i < 40; ++i) {
        graine = graine * 1103515245u + 12345u;
        usleep(5'000 + (graine >> 16) % 20'000);
        kill(p.pid, SIGSTOP);
        usleep(1'000 + (graine >> 8) % 15'000);
        kill(p.pid, SIGCONT);
    }
    ASSERT_EQ(attendre_au_plus(p.pid, 20), 0);
    std::string erreurs = lire_tout(p.erreurs);
    close(p.sortie);
    close(p.erreurs);
    std::vector<front> f = fronts(lignes(lire_fichier(sortie)));
    ASSERT_GE(f.size(), 10u);
    resume b = lire_bilan(erreurs);
    long long large = 0;
    for (std::size_t i = 1; i < f.size(); ++i) {
        intervalle_dans_les_bornes(f[i - 1], f[i], 10'000, "row " + std::to_string(i));
        large = std::max(large, f[i].temps_us - f[i].avant_us);
    }
    // The summary's widest bound is the rows' own.
    EXPECT_EQ(b.incertitude_us, large);
}

// The lines of a trace.
std::vector<std::string> lignes_trace(const std::string &trace) { return lignes(trace); }

TEST(Chrono, DeclencheurFrontsDAvantEtActions)
{
    // eb1 rises once, at 0.825 s of the model; eb0 changes every 50 ms, 16
    // times before: the last two are kept, with negative times. Time zero is
    // eb1's edge; -n counts it and the two edges of eb0 that follow.
    dossier_modele d("eb0 = carre(1, 10)\neb1 = t - 0.325\n");
    run r = simule({"--chrono", "-t", "eb1:montant", "--avant", "2", "-n", "3", "-a", "sb0=1", "--fin", "sb0=0",
                    "eb0", "eb1"},
                   "modele:" + d.modele);
    ASSERT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    // A stall of the machine longer than eb0's half-period would bring an
    // edge of each input into one pass, in column order: the summary says so.
    const std::string &erreurs = r.resultat.erreurs;
    if (resume b = lire_bilan(erreurs.substr(0, erreurs.find('\n') + 1)); b.ecart_us > 25'000)
        GTEST_SKIP() << "the machine stalled " << b.ecart_us << " us between two passes";
    std::vector<std::string> l = lignes(r.resultat.sortie);
    ASSERT_EQ(l.size(), 6u) << r.resultat.sortie;
    EXPECT_TRUE(std::regex_match(l[3], std::regex("0\\.000000,eb1,1,0\\.[0-9]{6}"))) << l[3];
    static const std::regex avant("-0\\.([0-9]{6}),eb0,([01]),0\\.[0-9]{6}");
    long long temps_avant[2];
    for (int i = 0; i < 2; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l[1 + i], m, avant)) << l[1 + i];
        temps_avant[i] = -std::stoll(m[1]);
    }
    std::vector<front> apres = fronts({l[0], l[4], l[5]});
    ASSERT_EQ(apres.size(), 2u);
    resume b;
    {
        std::smatch m;
        std::string premiere = r.resultat.erreurs.substr(0, r.resultat.erreurs.find('\n') + 1);
        b = lire_bilan(premiere);
    }
    EXPECT_EQ(b.fronts, 3);
    // eb0's edges at -75, -25, +25 and +75 ms from eb1's.
    const long long attendus[4] = {-75'000, -25'000, 25'000, 75'000};
    const long long obtenus[4] = {temps_avant[0], temps_avant[1], apres[0].temps_us, apres[1].temps_us};
    for (int i = 0; i < 4; ++i)
        EXPECT_LE(std::llabs(obtenus[i] - attendus[i]), b.ecart_us + 2) << i << ": " << obtenus[i];
    EXPECT_NE(r.resultat.erreurs.find("d\xC3\xA9" "clencheur eb1 montant : d\xC3\xA9" "clench\xC3\xA9 apr\xC3\xA8s "),
              std::string::npos) << r.resultat.erreurs;
    EXPECT_NE(r.resultat.erreurs.find(" ; 2 fronts d'avant\n"), std::string::npos) << r.resultat.erreurs;
    EXPECT_NE(r.resultat.erreurs.find("actions au temps z\xC3\xA9ro : sb0=1 \xC3\xA0 "), std::string::npos);
    EXPECT_NE(r.resultat.erreurs.find("actions de fin : sb0=0 \xC3\xA0 "), std::string::npos);

    // The card: nothing written after its set-up until the pass that saw
    // eb1 at 1, then line 0 set (read, then written back with bit 0);
    // line 0 cleared as the last access.
    std::vector<std::string> t = lignes_trace(r.trace.substr(init_carte.size()));
    std::size_t i = 0;
    for (; i < t.size() && !(t[i].rfind("R 0x304 ", 0) == 0 && (std::stoi(t[i].substr(8), nullptr, 16) & 2) != 0);
         ++i)
        ASSERT_EQ(t[i].rfind("R 0x304 ", 0), 0u) << "line " << i << ": " << t[i];
    ASSERT_LT(i + 2, t.size());
    EXPECT_EQ(t[i + 1].rfind("R 0x311 ", 0), 0u) << t[i + 1];
    EXPECT_EQ(t[i + 2], "W 0x311 0x01");
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[t.size() - 2], "R 0x311 0x01");
    EXPECT_EQ(t.back(), "W 0x311 0x00");
}

TEST(Chrono, DeclencheurQuiNeVientPas)
{
    // Nothing fires within --attente: status 1, a message, no row, and the
    // end action written all the same.
    dossier_modele d("eb0 = carre(1, 10)\n");
    run r = simule({"--chrono", "-t", "eb1:montant", "--attente", "100ms", "--fin", "sb0=0", "eb0", "eb1"},
                   "modele:" + d.modele);
    EXPECT_EQ(r.resultat.statut, 1);
    EXPECT_EQ(r.resultat.sortie, "temps (s),entree,etat,incertitude (s)\n");
    EXPECT_NE(r.resultat.erreurs.find("rien n'a d\xC3\xA9" "clench\xC3\xA9 en 0,100 s"), std::string::npos)
        << r.resultat.erreurs;
    std::vector<std::string> t = lignes_trace(r.trace);
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[t.size() - 2], "R 0x311 0x00");
    EXPECT_EQ(t.back(), "W 0x311 0x00");
}

// Reads `fd` until its text holds `attendu`, at most `secondes`; returns
// what was read (without it when it never came).
std::string lire_jusqu_a(int fd, const std::string &attendu, int secondes)
{
    std::string lu;
    timespec debut;
    clock_gettime(CLOCK_MONOTONIC, &debut);
    for (;;) {
        if (lu.find(attendu) != std::string::npos) return lu;
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        if (t.tv_sec - debut.tv_sec > secondes) return lu;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char tampon[4096];
        ssize_t n = read(fd, tampon, sizeof tampon);
        if (n <= 0) return lu;
        lu.append(tampon, static_cast<std::size_t>(n));
    }
}

std::int64_t temps_reel_ns()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

TEST(Chrono, CoupureManqueePendantUnArret)
{
    // eb0 cut from 1 s of the model to 3.3 s, eb1 at 3 s for 2 ms. The
    // recorder, triggered by eb0, is stopped (SIGSTOP, as a busy machine
    // holds it) before eb1's cut and resumed after it: eb1's cut passes
    // unseen, eb0's end is seen (a change of state, not a pulse). The run
    // must not wait for ever for the edges it missed: it ends by itself
    // once no edge came within --attente-front of watching (the stop, longer
    // than the bound, does not count: eb0's end is awaited), with a kind of
    // its own, and its summary names the blind stretch, which holds the
    // missed cut.
    dossier_modele d("eb0 = (t > 1) * (t < 3.3)\neb1 = (t > 3) * (t < 3.002)\n");
    // The model's time zero a second from now, to the nanosecond.
    const std::int64_t zero = temps_reel_ns() + 1'000'000'000;
    const timespec quand[2] = {{0, UTIME_OMIT}, {zero / 1'000'000'000, zero % 1'000'000'000}};
    ASSERT_EQ(utimensat(AT_FDCWD, d.modele.c_str(), quand, 0), 0);
    en_cours p = demarrer({"--chrono", "-f", "json", "-t", "eb0:montant", "-n", "4", "--attente-front", "1s",
                           "--fin", "sb0=0", "eb0", "eb1"},
                          "", {"CARTE_SIMULEE=modele:" + d.modele});
    std::string sortie = lire_jusqu_a(p.sortie, "\"entree\":\"eb0\",\"etat\":1}\n", 30);
    ASSERT_NE(sortie.find("\"entree\":\"eb0\",\"etat\":1}"), std::string::npos) << sortie;
    // Stopped, and seen stopped, before eb1's cut began.
    kill(p.pid, SIGSTOP);
    int etat = 0;
    ASSERT_EQ(waitpid(p.pid, &etat, WUNTRACED), p.pid);
    ASSERT_TRUE(WIFSTOPPED(etat));
    const std::int64_t arret = temps_reel_ns() - zero;
    if (arret >= 2'990'000'000) {
        kill(p.pid, SIGCONT);
        attendre_au_plus(p.pid, 20);
        close(p.sortie);
        close(p.erreurs);
        GTEST_SKIP() << "the recorder was stopped only at " << arret << " ns of the model, after eb1's cut";
    }
    // Resumed once the cut is over (the model's clock is the real-time one).
    const std::int64_t reprise = zero + 3'010'000'000;
    const timespec t_reprise{reprise / 1'000'000'000, reprise % 1'000'000'000};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &t_reprise, nullptr) == EINTR) {
    }
    kill(p.pid, SIGCONT);
    sortie += lire_tout(p.sortie);
    ASSERT_EQ(attendre_au_plus(p.pid, 30), 0);
    std::string erreurs = lire_tout(p.erreurs);
    close(p.sortie);
    close(p.erreurs);

    // eb0's two edges only (after the trigger input's readings while it was
    // awaited), the trigger's bound kept to date the model.
    std::vector<std::string> l;
    for (const std::string &x : lignes(sortie))
        if (x.rfind("{\"veille\":", 0) != 0) l.push_back(x);
    ASSERT_EQ(l.size(), 4u) << sortie;
    static const std::regex forme("\\{\"temps\":([0-9]+\\.[0-9]{6}),\"avant\":(-?[0-9]+\\.[0-9]{6}),"
                                  "\"entree\":\"eb0\",\"etat\":([01])\\}");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l[1], m, forme)) << l[1];
    EXPECT_EQ(m[1], "0.000000");
    const long long declenchement_avant_us = microsecondes(m[2]);
    ASSERT_TRUE(std::regex_match(l[2], m, forme)) << l[2];
    EXPECT_EQ(m[3], "0");
    const long long fin_eb0_us = microsecondes(m[1]), fin_eb0_avant_us = microsecondes(m[2]);
    // The model's instant t is the recorder's t - 1 s + an offset that both
    // edges bound: eb0's rise in ]avant, 0], its end (3.3 s) in ]avant, temps].
    const long long decalage_bas = std::max(declenchement_avant_us, fin_eb0_avant_us - 2'300'000);
    const long long decalage_haut = std::min(0LL, fin_eb0_us - 2'300'000);
    ASSERT_LE(decalage_bas, decalage_haut) << sortie;

    // The summary: its own kind, why it ended, and the blind stretch.
    const std::string &bilan = l[3];
    EXPECT_EQ(bilan.rfind("{\"bilan\":{\"fin\":\"inachevee\",\"genre\":null,\"message\":\"aucun front en 1,000 s "
                          "apr\xC3\xA8s le dernier : arr\xC3\xAAt apr\xC3\xA8s 2 fronts sur 4\",",
                          0),
              0u)
        << bilan;
    EXPECT_NE(bilan.find("\"fronts\":2,"), std::string::npos) << bilan;
    // A second of watching after eb0's end, the last edge, and no less.
    std::smatch duree;
    ASSERT_TRUE(std::regex_search(bilan, duree, std::regex("\"duree\":([0-9]+\\.[0-9]{6}),"))) << bilan;
    EXPECT_GE(microsecondes(duree[1]), fin_eb0_us + 1'000'000) << bilan;
    EXPECT_NE(bilan.find("\"attente_front\":1.000000,"), std::string::npos) << bilan;
    EXPECT_NE(bilan.find("\"actions_fin\":[{\"sortie\":\"sb0\""), std::string::npos) << bilan;
    // eb1's cut, [2 s, 2.002 s] after eb0's rise, within one stretch for an
    // offset the edges allow.
    static const std::regex angle("\\{\"debut\":(-?[0-9]+\\.[0-9]{6}),\"duree\":([0-9]+\\.[0-9]{6})\\}");
    bool trouve = false;
    long long plus_long_us = 0;
    for (std::sregex_iterator i(bilan.begin(), bilan.end(), angle), fin; i != fin; ++i) {
        const long long debut = microsecondes((*i)[1]), duree = microsecondes((*i)[2]);
        plus_long_us = std::max(plus_long_us, duree);
        if (std::max(decalage_bas, debut - 2'000'000) <= std::min(decalage_haut, debut + duree - 2'002'000))
            trouve = true;
    }
    EXPECT_TRUE(trouve) << bilan;
    EXPECT_NE(bilan.find("\"angles_morts\":{\"seuil\":0.001000,\"nombre\":"), std::string::npos) << bilan;
    EXPECT_GE(plus_long_us, 2'002'000 - 2'000'000);

    // On standard error: the stretch, and why the run ended.
    EXPECT_NE(erreurs.find("travonel_acquisition : l'enregistreur n'a pas regard\xC3\xA9 les entr\xC3\xA9" "es pendant "),
              std::string::npos) << erreurs;
    EXPECT_NE(erreurs.find(" : une coupure plus courte a pu \xC3\xA9" "chapper\n"), std::string::npos) << erreurs;
    EXPECT_NE(erreurs.find("travonel_acquisition : aucun front en 1,000 s apr\xC3\xA8s le dernier : "
                           "arr\xC3\xAAt apr\xC3\xA8s 2 fronts sur 4\n"),
              std::string::npos)
        << erreurs;
    EXPECT_NE(erreurs.find("actions de fin : sb0=0 \xC3\xA0 "), std::string::npos) << erreurs;
}

TEST(Chrono, EntreesRefuseesSansToucherLaCarte)
{
    struct {
        std::vector<std::string> args;
        const char *dans_le_message;
    } cas[] = {
        {{"--chrono", "ead0"}, "--chrono ne surveille que des entr\xC3\xA9" "es logiques (eb0 \xC3\xA0 eb15), pas ead0"},
        {{"--chrono", "eb1", "ea3"}, "pas ea3"},
        {{"--chrono", "eb16"}, "entr\xC3\xA9" "e inconnue : \xC2\xAB eb16 \xC2\xBB"},
        {{"--chrono", "eb1", "eb1"}, "--chrono : eb1 est donn\xC3\xA9" "e deux fois"},
        {{"--chrono", "-p", "10ms", "eb1"}, "--chrono ne prend pas de p\xC3\xA9riode (-p)"},
        {{"--chrono"}, "aucune entr\xC3\xA9" "e"},
        {{"--resolution", "1ms", "eb1"}, "--resolution ne sert qu'avec --chrono"},
        {{"--chrono", "--resolution", "vite", "eb1"}, "r\xC3\xA9solution incorrecte : \xC2\xAB vite \xC2\xBB"},
        {{"--chrono", "-t", "eb2:montant", "eb1"}, "le d\xC3\xA9" "clencheur doit porter sur une des entr\xC3\xA9" "es surveill\xC3\xA9" "es, pas sur eb2"},
        {{"--chrono", "-t", "eb1:montant:0.2", "eb1"}, "eb1"},
        {{"--chrono", "-a", "sb4=1", "eb1"}, "sb4"},
    };
    for (const auto &c : cas) {
        run r = simule(c.args, "304=01");
        refusee_sans_toucher_la_carte(r, c.dans_le_message);
    }
}

TEST(Chrono, ProgressionSurUnTerminal)
{
    // Standard error on a terminal (script's), the rows in a file: the count
    // of edges refreshed, erased before the summary.
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1)";
    dossier_modele d("eb0 = carre(1, 10)\n");
    std::string sortie = d.chemin + "/fronts.csv";
    std::string commande = std::string(SIMULE_ACQUISITION) + " --chrono -d 700ms -o " + sortie + " eb0";
    issue r = lancer({"/usr/bin/script", {"-qec", commande, "/dev/null"},
                      {"CARTE_SIMULEE=modele:" + d.modele, "LC_ALL=C"}, sortie_vers::tube, {}});
    EXPECT_EQ(r.statut, 0) << r.sortie;
    EXPECT_TRUE(std::regex_search(r.sortie, std::regex("\r[0-9]+ fronts?, 0,[0-9] s\033\\[K"))) << r.sortie;
    EXPECT_NE(r.sortie.find("\r\033[Ktravonel_acquisition : "), std::string::npos) << r.sortie;
}

TEST(Chrono, InterrompuProprement)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        dossier_modele d("eb0 = carre(1, 10)\n");
        std::string sortie = d.chemin + "/fronts.csv";
        en_cours p = demarrer({"--chrono", "-o", sortie, "eb0"}, "", {"CARTE_SIMULEE=modele:" + d.modele});
        // A few edges, then the signal in the middle of the watch.
        for (int i = 0; i < 500 && lignes(lire_fichier(sortie)).size() < 4; ++i) usleep(10'000);
        kill(p.pid, signal);
        EXPECT_EQ(attendre(p.pid), 0) << signal;
        std::string erreurs = lire_tout(p.erreurs);
        close(p.sortie);
        close(p.erreurs);
        std::vector<std::string> l = lignes(lire_fichier(sortie));
        ASSERT_GE(l.size(), 4u);
        std::vector<front> f = fronts(l);
        resume b = lire_bilan(erreurs);
        EXPECT_TRUE(b.interrompue) << signal;
        EXPECT_EQ(b.fronts, static_cast<long>(f.size()));
    }
}

}  // namespace
