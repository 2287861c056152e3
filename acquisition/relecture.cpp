#include "acquisition/relecture.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <unistd.h>

#include "acquisition/deroulement.h"
#include "acquisition/lecture_json.h"
#include "acquisition/puits_csv.h"
#include "acquisition/signaux.h"
#include "acquisition/sortie.h"
#include "acquisition/texte.h"

namespace {

// The recorder's longest line is its first object; a megabyte is far past
// it and bounds what a hostile file makes this program hold.
constexpr std::size_t ligne_maximale = 1 << 20;
// Rows go out by blocks: a long run is rewritten at the disk's pace.
constexpr std::size_t bloc_sortie = 1 << 16;

using genre = valeur_json::genre;

// Seconds to microseconds, exactly: no rounding through a double. The
// recorder writes six decimals; a time written otherwise ("0.05", "-2e-06",
// as another program may write it) is taken when it falls on a microsecond.
bool microsecondes(const valeur_json *v, std::int64_t &us)
{
    if (v == nullptr || v->g != genre::nombre) return false;
    std::string_view t = v->texte;  // checked as a JSON number already
    const bool negatif = t.starts_with('-');
    if (negatif) t.remove_prefix(1);
    std::string chiffres;
    long long puissance = 6;  // of ten, applied to the digits: they count microseconds
    std::size_t i = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) chiffres += t[i];
    if (i < t.size() && t[i] == '.')
        for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
            chiffres += t[i];
            --puissance;
        }
    if (i < t.size()) {  // the exponent
        long long e = 0;
        std::string_view x = t.substr(i + 1);
        const bool e_negatif = x.starts_with('-');
        if (x.starts_with('-') || x.starts_with('+')) x.remove_prefix(1);
        for (char c : x) {
            e = e * 10 + (c - '0');
            if (e > 1000) break;  // far past any time, or below any microsecond
        }
        puissance += e_negatif ? -e : e;
    }
    chiffres.erase(0, std::min(chiffres.find_first_not_of('0'), chiffres.size()));
    if (chiffres.empty()) {
        us = 0;
        return true;
    }
    // Below the microsecond, only zeros.
    while (puissance < 0) {
        if (chiffres.back() != '0') return false;
        chiffres.pop_back();
        ++puissance;
        if (chiffres.empty()) return false;
    }
    if (static_cast<long long>(chiffres.size()) + puissance > 17) return false;  // thirty thousand years
    chiffres.append(static_cast<std::size_t>(puissance), '0');
    std::int64_t n = 0;
    for (char c : chiffres) n = n * 10 + (c - '0');
    us = negatif ? -n : n;
    return true;
}

// A value of a scan: a number, or null for one that was not finite.
bool reel(const valeur_json &v, double &x)
{
    if (v.g == genre::nul) {
        x = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (v.g != genre::nombre) return false;
    const char *fin = v.texte.data() + v.texte.size();
    auto [p, e] = std::from_chars(v.texte.data(), fin, x);
    return e == std::errc{} && p == fin && std::isfinite(x);
}

const std::string *chaine(const valeur_json &objet, std::string_view nom)
{
    const valeur_json *v = objet.membre(nom);
    return v != nullptr && v->g == genre::chaine ? &v->texte : nullptr;
}

struct relecture {
    const options &o;
    std::vector<entree> entrees;
    std::unique_ptr<puits> p;
    bool chrono = false;
    bool bilan_chrono = false;  // a summary that counts edges: a watch, even one that never started
    std::vector<double> valeurs;
    std::string tampon;
    bool coupee = false;

    explicit relecture(const options &o_) : o(o_) {}

    // The columns, from the first object. Returns what is wrong, or "".
    std::string entete(const valeur_json &objet)
    {
        if (p) return "un second en-tête";
        const valeur_json *colonnes = objet.membre("colonnes");
        if (colonnes->g != genre::tableau) return "« colonnes » n'est pas un tableau";
        const valeur_json *c = objet.membre("chrono");
        chrono = c != nullptr && c->g == genre::tableau;
        for (const valeur_json &col : colonnes->elements) {
            if (col.g != genre::objet) return "une colonne n'est pas un objet";
            const std::string *mot = chaine(col, "entree"), *nom = chaine(col, "nom"), *unite = chaine(col, "unite");
            entree e;
            if (mot == nullptr || !lire_entree(*mot, e)) return "une colonne sans entrée de la carte";
            if (nom == nullptr || unite == nullptr) return "la colonne " + e.mot + " sans nom ou sans unité";
            if (chrono && e.genre != genre_entree::eb) return "un chronométrage d'une entrée analogique";
            e.nom = *nom;
            e.unite = *unite;
            // Each value as it was written: the shortest decimal, which for
            // an unscaled ea or eb is its integer.
            e.echelle = true;
            entrees.push_back(std::move(e));
        }
        valeurs.resize(entrees.size());
        p = creer_puits_csv(entrees, chrono, virgule_de_sortie(o));
        p->entete(tampon);
        return "";
    }

    std::string mesure(const valeur_json &objet)
    {
        if (!p) return "une mesure avant l'en-tête";
        std::int64_t temps_us;
        if (!microsecondes(objet.membre("temps"), temps_us)) return "« temps » n'est pas un temps à la microseconde";
        if (chrono) {
            std::int64_t avant_us;
            if (!microsecondes(objet.membre("avant"), avant_us)) return "front sans « avant » à la microseconde";
            const std::string *mot = chaine(objet, "entree");
            std::size_t colonne = 0;
            while (mot != nullptr && colonne < entrees.size() && entrees[colonne].mot != *mot) ++colonne;
            if (mot == nullptr || colonne == entrees.size()) return "front d'une entrée qui n'est pas une colonne";
            const valeur_json *etat = objet.membre("etat");
            if (etat == nullptr || etat->g != genre::nombre || (etat->texte != "0" && etat->texte != "1"))
                return "« etat » n'est ni 0 ni 1";
            if (avant_us > temps_us) return "« avant » après « temps »";
            p->front(tampon, bornes_front{temps_us, avant_us}, colonne, etat->texte == "1");
            return "";
        }
        const valeur_json *v = objet.membre("valeurs");
        if (v == nullptr || v->g != genre::tableau) return "mesure sans « valeurs »";
        if (v->elements.size() != entrees.size())
            return std::to_string(v->elements.size()) + " valeurs pour " + std::to_string(entrees.size()) + " colonnes";
        for (std::size_t i = 0; i < entrees.size(); ++i)
            if (!reel(v->elements[i], valeurs[i])) return "une valeur qui n'est pas un nombre";
        // A run written before rows carried their bound has none.
        instant_ligne t{temps_us, temps_us, false, false};
        if (const valeur_json *a = objet.membre("avant")) {
            if (!microsecondes(a, t.avant_us)) return "« avant » n'est pas un temps à la microseconde";
            if (t.avant_us > temps_us) return "« avant » après « temps »";
            t.borne = true;
        }
        const valeur_json *dt = objet.membre("douteuse");
        t.douteuse = dt != nullptr && dt->g == genre::booleen && dt->vrai;
        p->ligne(tampon, t, valeurs.data());
        return "";
    }

    std::string ligne(std::string_view texte)
    {
        valeur_json objet;
        if (std::string erreur = lire_json(texte, objet); !erreur.empty()) return "JSON incorrect : " + erreur;
        if (objet.g != genre::objet) return "une ligne qui n'est pas un objet JSON";
        if (objet.membre("colonnes") != nullptr) return entete(objet);
        if (objet.membre("temps") != nullptr) return mesure(objet);
        if (objet.membre("veille") != nullptr) return "";
        if (const valeur_json *b = objet.membre("bilan"); b != nullptr) {
            const valeur_json *fronts = b->g == genre::objet ? b->membre("fronts") : nullptr;
            bilan_chrono = fronts != nullptr && fronts->g == genre::nombre;
            return "";
        }
        return "une ligne qui n'est pas de ce programme (ni en-tête, ni mesure, ni bilan)";
    }

    // Hands the rows gathered so far to the output. Returns 0 or 1.
    int vider()
    {
        if (tampon.empty()) return 0;
        if (int code = ecrire_ligne_entiere(tampon, coupee); code != 0) {
            dire_ecriture_impossible(o, code, "", coupee);
            return 1;
        }
        tampon.clear();
        return 0;
    }
};

}  // namespace

int relire_serie(const options &reglages)
{
    const bool entree_standard = reglages.relire == "-";
    const std::string nom = entree_standard ? std::string("l'entrée standard") : "« " + texte_affichable(reglages.relire) + " »";
    int fd = entree_standard ? 0 : open(reglages.relire.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        dire("impossible de lire " + nom + " : " + raison_en_francais(errno));
        return 2;
    }
    struct fermeture {
        int fd;
        ~fermeture()
        {
            if (fd > 0) close(fd);
        }
    } f{entree_standard ? -1 : fd};

    if (int code = ouvrir_sortie_ou_dire(reglages, "rien n'a été écrit"); code != 0) return code == EINTR ? 0 : 1;
    relecture r(reglages);
    std::string ligne;
    std::uint64_t numero = 0;
    int statut = 0;
    auto refuser = [&](const std::string &quoi) {
        dire(nom + ", ligne " + std::to_string(numero) + " : " + quoi);
        statut = 2;
    };
    auto traiter = [&] {
        ++numero;
        if (ligne.empty()) return;  // nothing to say of a blank line
        if (std::string erreur = r.ligne(ligne); !erreur.empty()) refuser(erreur);
    };
    char bloc[1 << 16];
    bool fin = false;
    while (statut == 0 && !fin) {
        ssize_t lu = read(fd, bloc, sizeof bloc);
        if (lu < 0) {
            if (errno == EINTR && !arret_demande()) continue;
            dire("impossible de lire " + nom + " : " + raison_en_francais(errno));
            statut = 2;
            break;
        }
        if (lu == 0) {
            fin = true;
            // A last line without its line end is read all the same; cut
            // short (a run killed mid-write, or still being written), it is
            // left out, and said.
            valeur_json essai;
            if (!ligne.empty() && !lire_json(ligne, essai).empty()) {
                dire("attention : " + nom + ", ligne " + std::to_string(numero + 1) +
                     " : incomplète (sans fin de ligne), laissée de côté");
                break;
            }
            if (!ligne.empty()) traiter();
            break;
        }
        for (ssize_t i = 0; i < lu && statut == 0; ++i) {
            if (bloc[i] != '\n') {
                if (ligne.size() >= ligne_maximale) {
                    ++numero;
                    refuser("ligne de plus d'un mégaoctet");
                    break;
                }
                ligne += bloc[i];
                continue;
            }
            traiter();
            ligne.clear();
        }
        if (r.tampon.size() >= bloc_sortie && r.vider() != 0) return 1;
    }
    if (statut == 0 && !r.p) {
        if (!r.bilan_chrono) {
            dire(nom + " : aucun en-tête de série (la série n'a pas atteint son temps zéro, "
                       "ou ce n'est pas une série de ce programme)");
            statut = 2;
        } else {
            // A watch that never reached time zero: its header alone, as live.
            r.p = creer_puits_csv(r.entrees, true, virgule_de_sortie(reglages));
            r.p->entete(r.tampon);
        }
    }
    if (r.vider() != 0) return 1;
    if (int code = fermer_sortie(); code != 0) {
        dire_ecriture_impossible(reglages, code);
        return 1;
    }
    return statut;
}
