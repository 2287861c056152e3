// Circuits driven by the outputs, end to end: a one-shot run writes a line,
// later runs and series read the circuit's response from the moment of that
// write, as the state file dates it.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "etendue.h"
#include "lancer.h"

namespace {

struct dossier_circuit : dossier_modele {
    using dossier_modele::dossier_modele;
    issue travonel(std::vector<std::string> args) const
    {
        return lancer({SIMULE_TRAVONEL, std::move(args), {"CARTE_SIMULEE=modele:" + modele}, sortie_vers::tube, {}});
    }
    // The time of the last write in the history, in seconds since 1970.
    double derniere_ecriture() const
    {
        std::ifstream f(chemin + "/.modele.txt.etat");
        std::string l, derniere;
        while (std::getline(f, l))
            if (!l.empty() && l[0] >= '0' && l[0] <= '9') derniere = l;
        EXPECT_NE(derniere, "");
        long long s = 0, ns = 0;
        EXPECT_EQ(std::sscanf(derniere.c_str(), "%lld.%lld", &s, &ns), 2) << derniere;
        return static_cast<double>(s) + static_cast<double>(ns) / 1e9;
    }
};

// An example model shipped for teachers, as its file says.
std::string exemple(const std::string &nom)
{
    std::ifstream f(std::string(MODELES_DIR) + "/" + nom);
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_FALSE(s.str().empty()) << nom;
    return s.str();
}

double horloge()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One-shot reads of ead2: each lies on the curve between the instants that
// bracket its run, within one converter step.
void lectures_sur_la_courbe(const dossier_circuit &d, const std::function<double(double)> &f, int nombre)
{
    for (int k = 0; k < nombre; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        double avant = horloge();
        issue r = d.travonel({"ead", "2"});
        double apres = horloge();
        ASSERT_EQ(r.statut, 0) << r.erreurs;
        double v = std::strtod(r.sortie.c_str(), nullptr);
        auto [bas, haut] = etendue(f, avant, apres, 200);
        EXPECT_GE(v, bas - 0.001) << "from " << avant << " to " << apres;
        EXPECT_LE(v, haut + 0.001) << "from " << avant << " to " << apres;
    }
}

#ifdef SIMULE_ACQUISITION

// A series of ead2 by the simulated recorder: row times (s) and values (V),
// with the wall-clock instants that bracket the run.
struct serie {
    double lance, fini, periode;
    std::vector<std::pair<double, double>> lignes;

    std::vector<double> temps() const
    {
        std::vector<double> t;
        for (auto [ti, v] : lignes) t.push_back(ti);
        return t;
    }
};

serie acquerir(const dossier_circuit &d, const std::string &periode, const std::string &duree)
{
    serie s;
    s.periode = std::strtod(periode.c_str(), nullptr) / 1000;  // "10ms"
    s.lance = horloge();
    issue r = lancer({SIMULE_ACQUISITION, {"-p", periode, "-d", duree, "ead2"},
                      {"CARTE_SIMULEE=modele:" + d.modele, "LC_ALL=C"}, sortie_vers::tube, {}});
    s.fini = horloge();
    EXPECT_EQ(r.statut, 0) << r.erreurs;
    std::istringstream f(r.sortie);
    std::string l;
    std::getline(f, l);  // the header
    while (std::getline(f, l)) {
        double t = std::strtod(l.c_str(), nullptr);
        s.lignes.emplace_back(t, std::strtod(l.c_str() + l.find(',') + 1, nullptr));
    }
    return s;
}

// The series follows f. Its time zero lies between the launch and the end
// less its last row; there, the rows' typical distance to the curve is one
// converter step at most. A row's time is taken just before its conversion:
// each row taken undisturbed lies within one step of the curve somewhere
// from its time to 20 ms after it (a stall of the machine delays the next
// scan, which the summary counts; those rows are not held to their time).
void serie_sur_la_courbe(const serie &s, const std::function<double(double)> &f)
{
    ASSERT_GE(s.lignes.size(), 50u);
    auto mediane = [&](double debut) {
        std::vector<double> e;
        for (auto [t, v] : s.lignes) e.push_back(std::fabs(v - f(debut + t)));
        std::nth_element(e.begin(), e.begin() + e.size() / 2, e.end());
        return e[e.size() / 2];
    };
    double meilleur = s.lance, ecart_min = 1e9;
    for (double debut = s.lance; debut <= s.fini - s.lignes.back().first; debut += 0.0001)
        if (double e = mediane(debut); e < ecart_min) {
            ecart_min = e;
            meilleur = debut;
        }
    EXPECT_LE(ecart_min, 0.001);
    const std::vector<double> temps = s.temps();
    std::size_t jugees = 0;
    for (std::size_t k = 0; k < s.lignes.size(); ++k) {
        if (!rang_a_l_heure(temps, k, s.periode)) continue;
        ++jugees;
        auto [t, v] = s.lignes[k];
        auto [bas, haut] = etendue(f, meilleur + t - 0.001, meilleur + t + 0.02, 200);
        EXPECT_GE(v, bas - 0.001) << t;
        EXPECT_LE(v, haut + 0.001) << t;
    }
    // A machine so busy that hardly a row kept its slot cannot be judged.
    if (jugees < 10) GTEST_SKIP() << "only " << jugees << " of " << s.lignes.size() << " rows on their slots";
}

TEST(CircuitsPilotes, ChargeEtDechargeDepuisLEcriture)
{
    const double tau = 0.5;
    dossier_circuit d(exemple("circuit_rc.txt"));  // ead2 = premier_ordre(ligne(0), 0.5)
    EXPECT_EQ(d.travonel({"ead", "2"}).sortie, "0\r\n");  // at rest

    ASSERT_EQ(d.travonel({"sb", "0", "1"}).sortie, "1\r\n");
    const double charge = d.derniere_ecriture();
    auto montee = [&](double t) { return t < charge ? 0 : 1 - std::exp(-(t - charge) / tau); };
    lectures_sur_la_courbe(d, montee, 3);
    serie s = acquerir(d, "10ms", "800ms");
    serie_sur_la_courbe(s, montee);
    // The rows start where the charge stood, not from zero.
    ASSERT_FALSE(s.lignes.empty());
    EXPECT_GT(s.lignes.front().second, 0.2);

    ASSERT_EQ(d.travonel({"sb", "0", "0"}).sortie, "0\r\n");
    const double decharge = d.derniere_ecriture();
    const double sommet = montee(decharge);
    auto descente = [&](double t) { return t < decharge ? montee(t) : sommet * std::exp(-(t - decharge) / tau); };
    lectures_sur_la_courbe(d, descente, 2);
    serie_sur_la_courbe(acquerir(d, "10ms", "800ms"), descente);
}

TEST(CircuitsPilotes, SecondOrdreResonneAF0)
{
    // An RLC circuit switched by line 1: from 0.35 V it rings around 0.65 V
    // at f0 = 5 Hz, lightly damped.
    const double f0 = 5, z = 0.05;
    dossier_circuit d(exemple("circuit_rlc.txt"));  // ead2 = 0.5 + second_ordre(0.3 * ligne(1) - 0.15, 5, 0.05)
    EXPECT_EQ(d.travonel({"ead", "2"}).sortie, "0.349999999999999978\r\n");
    ASSERT_EQ(d.travonel({"sb", "1", "1"}).sortie, "101\r\n");
    const double tw = d.derniere_ecriture();
    const double w0 = 2 * 3.14159265358979323846 * f0, wd = w0 * std::sqrt(1 - z * z);
    auto reponse = [&](double t) {
        double s = t - tw;
        if (s < 0) return 0.35;
        return 0.65 - 0.3 * std::exp(-z * w0 * s) * (std::cos(wd * s) + z / std::sqrt(1 - z * z) * std::sin(wd * s));
    };
    serie s = acquerir(d, "2ms", "1s");
    serie_sur_la_courbe(s, reponse);
    // Its frequency from the crossings of the final value.
    // Only between rows taken undisturbed, numbered by the half-periods
    // since the first crossing: a stall may hide crossings.
    const std::vector<double> temps = s.temps();
    std::vector<double> passages;
    for (std::size_t k = 1; k < s.lignes.size(); ++k) {
        if (!rang_a_l_heure(temps, k - 1, s.periode) || !rang_a_l_heure(temps, k, s.periode)) continue;
        auto [t0, v0] = s.lignes[k - 1];
        auto [t1, v1] = s.lignes[k];
        // The values are whole millivolts: a row may sit on 0.65 exactly.
        if ((v0 < 0.65) != (v1 < 0.65)) passages.push_back(t0 + (t1 - t0) * (0.65 - v0) / (v1 - v0));
    }
    if (passages.size() < 6) GTEST_SKIP() << "only " << passages.size() << " crossings between undisturbed rows";
    // The slope of the crossings' times against their numbers is half a period.
    double sn = 0, st = 0, snn = 0, snt = 0;
    for (double t : passages) {
        double n = std::round((t - passages.front()) * 2 * f0);
        sn += n;
        st += t;
        snn += n * n;
        snt += n * t;
    }
    const double m = static_cast<double>(passages.size());
    const double f = (m * snn - sn * sn) / (2 * (m * snt - sn * st));
    EXPECT_NEAR(f, f0, 0.01 * f0);
}

#endif

TEST(CircuitsPilotes, LiquideChauffeParLaSortie)
{
    // 12 °C per volt of heating, reached with a time constant of 90 s: the
    // heater's write is moved 90 s back in the state file, as if the
    // student had waited.
    dossier_circuit d(exemple("chauffage.txt"));
    EXPECT_EQ(d.travonel({"ead", "1"}).sortie, "0.200000000000000011\r\n");
    EXPECT_NEAR(std::strtod(d.travonel({"ead", "0"}).sortie.c_str(), nullptr), 0.2, 0.005);
    ASSERT_EQ(d.travonel({"sad", "0", "5"}).statut, 0);
    std::string chemin = d.chemin + "/.modele.txt.etat", texte;
    {
        std::ifstream f(chemin);
        std::stringstream s;
        s << f.rdbuf();
        texte = s.str();
    }
    std::size_t p = texte.rfind('\n', texte.size() - 2) + 1;
    long long secondes = std::atoll(texte.c_str() + p);
    std::string plus_tot = std::to_string(secondes - 90);
    ASSERT_EQ(plus_tot.size(), texte.find('.', p) - p);
    texte.replace(p, plus_tot.size(), plus_tot);
    std::ofstream(chemin) << texte;
    double chaud = 0.2 + 0.6 * (1 - std::exp(-1.0));
    EXPECT_NEAR(std::strtod(d.travonel({"ead", "0"}).sortie.c_str(), nullptr), chaud, 0.005) << texte;
    // Switched off, it cools back from there with the same time constant.
    ASSERT_EQ(d.travonel({"sad", "0", "0"}).statut, 0);
    EXPECT_NEAR(std::strtod(d.travonel({"ead", "0"}).sortie.c_str(), nullptr), chaud, 0.005);
}

#ifdef SIMULE_ACQUISITION

TEST(CircuitsPilotes, PenduleDevantLesCellules)
{
    // The bob cuts a gate's beam while its centre is within 1 cm of it: eb0
    // at the vertical, eb1 10 cm aside. A series of both from a fresh time
    // zero: its offset to the model's time zero is found between the launch
    // and the end less its last row, then every row away from an edge (3 ms)
    // reads what the swing gives.
    dossier_circuit d(exemple("pendule.txt"));
    auto x = [](double t) { return 0.2 * std::exp(-t / 120) * std::cos(3.14159265358979323846 * t); };
    auto coupe = [&](int cellule, double t) { return std::fabs(x(t) - (cellule == 0 ? 0 : 0.1)) < 0.01; };
    ASSERT_EQ(utimensat(AT_FDCWD, d.modele.c_str(), nullptr, 0), 0);  // touch: the bob is let go
    struct stat st;
    ASSERT_EQ(stat(d.modele.c_str(), &st), 0);
    const double zero = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    double lance = horloge();
    issue r = lancer({SIMULE_ACQUISITION, {"-p", "2ms", "-d", "2.2s", "eb0", "eb1"},
                      {"CARTE_SIMULEE=modele:" + d.modele, "LC_ALL=C"}, sortie_vers::tube, {}});
    double fini = horloge();
    ASSERT_EQ(r.statut, 0) << r.erreurs;
    struct rangee {
        double t;
        int eb[2];
    };
    std::vector<rangee> rangees;
    std::istringstream f(r.sortie);
    std::string l;
    std::getline(f, l);
    while (std::getline(f, l)) {
        rangee g{};
        ASSERT_EQ(std::sscanf(l.c_str(), "%lf,%d,%d", &g.t, &g.eb[0], &g.eb[1]), 3) << l;
        rangees.push_back(g);
    }
    ASSERT_GE(rangees.size(), 100u);
    double meilleur = lance - zero;
    std::size_t erreurs_min = rangees.size() + 1;
    for (double decalage = lance - zero; decalage <= fini - zero - rangees.back().t; decalage += 0.0005) {
        std::size_t erreurs = 0;
        for (const rangee &g : rangees)
            for (int c = 0; c < 2; ++c) erreurs += g.eb[c] != static_cast<int>(coupe(c, decalage + g.t));
        if (erreurs < erreurs_min) {
            erreurs_min = erreurs;
            meilleur = decalage;
        }
    }
    int passages_vus[2] = {0, 0};
    for (const rangee &g : rangees)
        for (int c = 0; c < 2; ++c) {
            double t = meilleur + g.t;
            bool etat = coupe(c, t);
            if (coupe(c, t - 0.003) != etat || coupe(c, t + 0.003) != etat) continue;
            EXPECT_EQ(g.eb[c], static_cast<int>(etat)) << "eb" << c << " at " << t << " s of the swing";
            passages_vus[c] += etat;
        }
    // Both gates were passed: at 0.5 and 1.5 s for eb0, 1/3 and 5/3 s for eb1.
    EXPECT_GT(passages_vus[0], 0);
    EXPECT_GT(passages_vus[1], 0);
}

#endif

}  // namespace
