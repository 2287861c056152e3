#include "acquisition/serie.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

#include "acquisition/anneau.h"
#include "acquisition/bilan.h"
#include "acquisition/capteurs_colonnes.h"
#include "acquisition/capteurs_table.h"
#include "acquisition/chrono.h"
#include "acquisition/csv.h"
#include "acquisition/date.h"
#include "acquisition/deroulement.h"
#include "acquisition/echecs.h"
#include "acquisition/json.h"
#include "acquisition/nombres.h"
#include "acquisition/ordonnancement.h"
#include "acquisition/signaux.h"
#include "acquisition/sortie.h"
#include "acquisition/texte.h"
#include "base/descripteurs.h"
#include "base/echec.h"
#include "driver/capteurs.h"
#include "driver/carte.h"
#include "driver/entrees_analogiques.h"
#include "driver/lignes_logiques.h"
#include "driver/ports.h"
#include "driver/plan_ports.h"

namespace {

constexpr std::int64_t intervalle_progression_ns = 250'000'000;
constexpr std::int64_t pas_de_veille_ns = 100'000'000;
constexpr std::int64_t marge_temps_zero_ns = 200'000;
// While a trigger is awaited in JSON, how often its input's reading is sent.
constexpr std::int64_t intervalle_veille_ns = 100'000'000;

}  // namespace

void ecrire_erreurs(const std::string &s)
{
    // A stalled reader of the messages must not hold the end actions back.
    std::size_t fait;
    (void)ecrire_ou_abandonner(2, s, fait);  // nowhere to say it otherwise
}

// The failure of the card, in words a user can act on.
void signaler_echec(const echec &e)
{
    std::string message = cp1252_en_utf8(e.message);
    if (std::strcmp(e.genre, genre_privilege) == 0)
        echouer(echec_ports_refuses, "accès aux ports de la carte refusé (" + message +
                                         ") : il faut être root, ou que le programme ait la capacité cap_sys_rawio "
                                         "(voir autoriser-ports)");
    else
        echouer(echec_carte_en_panne, std::string("échec ") + e.genre + " : " + message);
}

namespace {

// A sensor the card really recognised: the identifying table also names
// codes it does not know ("3", "14 ", "C32") and the empty connector
// ("aucun").
bool capteur_reconnu(std::string_view nom)
{
    if (nom.empty() || nom == "aucun") return false;
    std::size_t i = nom[0] == 'C' ? 1 : 0;
    for (; i < nom.size(); ++i)
        if (nom[i] < '0' || nom[i] > '9') return true;
    return false;
}

// The column names and what the first JSON object says of each column,
// read once: the connector label (nea, neb); with --capteurs, the sensor
// plugged in (nead of the identifying program, which reads the connector's
// code). A column is named by --nom, else by its recognised sensor, else by
// its input word.
void nommer_colonnes(options &o)
{
    for (entree &e : o.entrees) {
        e.connecteur = cp1252_en_utf8(e.genre == genre_entree::eb ? neb(e.voie) : nea(e.voie));
        e.capteur.clear();
        std::string nom_capteur;
        if (o.capteurs && analogique(e)) {
            std::string texte = cp1252_en_utf8(nead_capteurs(e.voie));  // "voltmètre voie0"
            std::string capteur = texte;
            if (std::size_t voie = capteur.rfind(" voie"); voie != std::string::npos) capteur.resize(voie);
            while (!capteur.empty() && capteur.back() == ' ') capteur.pop_back();
            if (capteur_reconnu(capteur)) {
                e.capteur = capteur;
                nom_capteur = texte;
            }
        }
        if (!e.nomme) e.nom = nom_capteur.empty() ? e.mot : nom_capteur;
    }
}

// One reading, afresh from the card.
double lire(const entree &e)
{
    switch (e.genre) {
    case genre_entree::ead: {
        std::uint16_t brut = lire_convertisseur(e.voie);
        if (!e.echelle && !e.polynome.empty()) return valeur_polynome(e.polynome, brut / pas_par_volt);
        if (!e.echelle) return brut / pas_par_volt;
        // In extended precision, rounded once: 100 x 0.512 - 50 gives 1.2,
        // not the 1.2000000000000028 of three double roundings.
        return static_cast<double>(static_cast<long double>(e.a) * brut / static_cast<long double>(pas_par_volt) + e.b);
    }
    case genre_entree::ea: {
        std::uint16_t brut = lire_convertisseur(e.voie);
        if (!e.echelle) return brut;
        return static_cast<double>(static_cast<long double>(e.a) * brut + e.b);
    }
    case genre_entree::eb: return eb(e.voie);
    }
    return 0;
}

std::string texte_action(const action &a, char virgule)
{
    std::string s = a.sortie + "=";
    ajouter_valeur_action(s, a, virgule);
    return s;
}


// Everything from the output's opening to the last row. Returns the status.
int derouler(options &o, deroulement &d)
{
    compte_rendu &c = d.c;
    const bool csv = o.format == format_sortie::csv;
    const char virgule = virgule_de_sortie(o);
    const char separateur = virgule == ',' ? ';' : ',';
    // On a terminal, unless the rows themselves go to it (they would break
    // into the line, and show the progress anyway).
    const bool progression = isatty(2) == 1 && !(o.sortie == "-" && isatty(1) == 1);
    auto fin_progression = [&] {
        if (d.progression_affichee) ecrire_erreurs(effacer_progression);
        d.progression_affichee = false;
    };

    if (int code = ouvrir_sortie_ou_dire(o, "aucune mesure écrite"); code != 0) {
        // Asked to end while no reader had opened the FIFO: the documented
        // ending of an interruption, with nothing recorded.
        if (code != EINTR) return 1;
        c.interrompue = true;
        return 0;
    }
    bool coupee = false;
    auto echec_ecriture = [&](int code, const char *apres) {
        fin_progression();
        dire_ecriture_impossible(o, code, apres, coupee);
        return 1;
    };
    auto arret_apres = [&] {
        return " ; arrêt après " + std::to_string(c.mesures) + (c.mesures > 1 ? " mesures" : " mesure");
    };
    std::string ligne;
    if (csv) {
        ligne = entete_csv(o.entrees, separateur);
        if (int code = ecrire_ligne_entiere(ligne, coupee); code != 0)
            return echec_ecriture(code, coupee ? " ; l'en-tête est incomplet" : "");
    }

    const std::int64_t periode = o.periode_ns;
    const std::int64_t anticipation = anticipation_ns(periode);
    const std::uint64_t creneaux = o.duree_ns > 0 ? creneaux_dans(o.duree_ns, periode) : 0;
    c.total = o.nombre;
    if (creneaux > 0 && (c.total == 0 || creneaux < c.total)) c.total = creneaux;
    std::vector<double> valeurs(o.entrees.size());
    ligne.reserve(64 + 32 * o.entrees.size());

    // The trigger's input: its column's reading, or a reading of its own
    // after the columns' when it is not recorded.
    bool attend = o.declenche.actif;
    std::size_t colonne_declencheur = o.entrees.size();
    for (std::size_t i = 0; i < o.entrees.size() && attend; ++i)
        if (o.entrees[i].mot == o.declenche.e.mot) {
            colonne_declencheur = i;
            break;
        }
    suivi_declencheur suivi;
    anneau avant;
    preparer_anneau(avant, attend ? o.avant : 0, o.entrees.size());
    d.memoire_verrouillee = verrouiller_memoire();
    std::int64_t derniere_veille = 0;

    auto temps_zero = [&](std::int64_t t_zero) -> int {
        if (int code = atteindre_temps_zero(o, d, t_zero, coupee); code != 0)
            return echec_ecriture(code, coupee ? " ; l'en-tête est incomplet" : "");
        return 0;
    };
    auto ecrire_rang = [&](std::int64_t temps_us, const double *v) -> int {
        ligne.clear();
        if (csv)
            ligne_csv(ligne, temps_us, v, o.entrees, separateur, virgule);
        else
            ligne_json(ligne, temps_us, v, o.entrees);
        return ecrire_ligne_entiere(ligne, coupee);
    };

    d.debut = maintenant_ns();
    if (!attend)
        if (int statut = temps_zero(0); statut != 0) return statut;
    const std::int64_t t0 = attend ? d.debut : d.t_zero;  // the schedule's origin
    const std::int64_t limite = attend && o.attente_ns > 0 ? t0 + o.attente_ns : 0;
    std::int64_t derniere_progression = t0;
    std::uint64_t k = 0, k_zero = 0;
    std::int64_t prevue = t0;  // the slot this scan should have had, before any skip
    while (!arret_demande()) {
        if (!attend) {
            if (o.nombre > 0 && c.mesures >= o.nombre) break;
            if (creneaux > 0 && k - k_zero >= creneaux) break;
        }
        const std::int64_t echeance = t0 + static_cast<std::int64_t>(k) * periode;

        // Wait for the slot; on a terminal, wake a few times a second to
        // refresh the progress line, never close to a scan.
        bool interrompue = false, expiree = false, parti = false;
        for (;;) {
            std::int64_t maintenant = maintenant_ns();
            if (limite != 0 && maintenant >= limite) {
                expiree = true;
                break;
            }
            if (maintenant >= echeance) break;
            if (arret_demande()) {
                interrompue = true;
                break;
            }
            // A reader gone (its process died) would be seen only at the
            // next row, an hour away perhaps: look at each wake.
            if (lecteur_parti()) {
                parti = true;
                break;
            }
            std::int64_t cible = limite != 0 && limite < echeance ? limite : echeance;
            std::int64_t reveil = cible;
            std::int64_t prochaine = derniere_progression + intervalle_progression_ns;
            bool pour_progression = progression && prochaine < cible - 2'000'000;
            if (pour_progression) reveil = std::max(prochaine, maintenant);
            // A signal that lands between the test above and the sleep
            // would wait for the slot, a minute away perhaps: sleep in
            // steps, so that Ctrl-C is seen within one.
            if (reveil - maintenant > pas_de_veille_ns && cible - maintenant > pas_de_veille_ns + 2'000'000)
                reveil = maintenant + pas_de_veille_ns;
            bool dormi = reveil == echeance ? attendre_echeance(echeance, anticipation) : dormir_jusqu_a(reveil);
            if (!dormi && arret_demande()) {
                interrompue = true;
                break;
            }
            if (pour_progression && maintenant_ns() >= prochaine) {
                derniere_progression = maintenant_ns();
                ecrire_erreurs(attend ? ligne_attente(derniere_progression - t0)
                                      : ligne_progression(c, derniere_progression - d.t_zero));
                d.progression_affichee = true;
            }
        }
        if (interrompue) break;
        if (parti) {
            coupee = false;
            return echec_ecriture(EPIPE, arret_apres().c_str());
        }
        if (expiree) {
            fin_progression();
            d.attente_ns = maintenant_ns() - t0;
            std::string duree;
            ajouter_fixe(duree, o.attente_ns, 1'000'000'000, 3, ',');
            echouer(echec_rien_n_a_declenche, "rien n'a déclenché en " + duree + " s (déclencheur " +
                                                  decrire_declencheur(o.declenche, ',') + ")");
            return 1;
        }

        // The scan: its time is that of its first conversion.
        std::int64_t debut = maintenant_ns();
        for (std::size_t i = 0; i < o.entrees.size(); ++i) valeurs[i] = lire(o.entrees[i]);
        std::int64_t retard = debut - prevue;
        if (retard > c.retard_maximal_ns) c.retard_maximal_ns = retard;
        if (en_retard(retard, periode)) ++c.en_retard;

        bool ecrire = !attend;
        if (attend) {
            double v = colonne_declencheur < o.entrees.size() ? valeurs[colonne_declencheur] : lire(o.declenche.e);
            if (franchit(o.declenche, suivi, v)) {
                attend = false;
                ecrire = true;
                k_zero = k;
                d.attente_ns = debut - t0;
                if (int statut = temps_zero(debut); statut != 0) return statut;
                for (std::size_t i = 0; i < avant.taille; ++i) {
                    if (int code = ecrire_rang(en_us(debut_scan(avant, i) - debut), valeurs_scan(avant, i)); code != 0)
                        return echec_ecriture(code, arret_apres().c_str());
                    ++d.avant;
                }
            } else {
                garder_scan(avant, debut, valeurs.data());
                // The input live for whoever sets the threshold, never a row.
                if (!csv && (derniere_veille == 0 || debut - derniere_veille >= intervalle_veille_ns)) {
                    derniere_veille = debut;
                    if (int code = ecrire_ligne_entiere(objet_veille(debut - t0, o.declenche.e, v), coupee); code != 0)
                        return echec_ecriture(code, "");
                }
            }
        }
        if (ecrire) {
            if (int code = ecrire_rang(en_us(debut - d.t_zero), valeurs.data()); code != 0)
                return echec_ecriture(code, arret_apres().c_str());
            ++c.mesures;
            c.duree_ns = debut - d.t_zero;
        }

        std::int64_t apres = maintenant_ns();
        if (progression && apres - derniere_progression >= intervalle_progression_ns) {
            derniere_progression = apres;
            ecrire_erreurs(attend ? ligne_attente(apres - t0) : ligne_progression(c, apres - d.t_zero));
            d.progression_affichee = true;
        }
        std::uint64_t suivant = creneau_suivant(k, t0, periode, apres);
        c.sautees += suivant - k - 1;
        prevue = t0 + static_cast<std::int64_t>(k + 1) * periode;
        k = suivant;
    }
    if (attend) d.attente_ns = maintenant_ns() - t0;
    fin_progression();
    c.interrompue = arret_demande();
    return 0;
}

}  // namespace

std::string nom_sortie(const options &o)
{
    return o.sortie == "-" ? std::string("la sortie standard") : "« " + texte_affichable(o.sortie) + " »";
}

int ouvrir_sortie_ou_dire(const options &o, const char *rien_ecrit)
{
    int code = ouvrir_sortie(o.sortie, arret_demande);
    if (code == EINTR)
        dire("interrompu avant qu'un lecteur ouvre " + nom_sortie(o) + " : " + rien_ecrit);
    else if (code != 0)
        echouer(echec_sortie_impossible, "impossible d'ouvrir " + nom_sortie(o) + " : " + raison_en_francais(code));
    return code;
}

void dire_ecriture_impossible(const options &o, int code, const std::string &apres, bool coupee)
{
    std::string perdues;
    if (std::uint64_t n = lignes_perdues(); n > 0)
        perdues = " ; " + std::to_string(n) + (n > 1 ? " lignes perdues" : " ligne perdue");
    echouer(genre_ecriture(code), "écriture impossible dans " + nom_sortie(o) + " : " + raison_en_francais(code) +
                                      apres + (coupee ? " ; la dernière ligne est incomplète" : "") + perdues);
}

char virgule_de_sortie(const options &o)
{
    if (o.format != format_sortie::csv) return '.';
    if (o.decimale == marque_decimale::virgule) return ',';
    if (o.decimale == marque_decimale::locale && locale_a_virgule()) return ',';
    return '.';
}

std::int64_t en_us(std::int64_t ns) { return ns >= 0 ? (ns + 500) / 1000 : -((-ns + 500) / 1000); }

int atteindre_temps_zero(const options &o, deroulement &d, std::int64_t t_zero, bool &coupee)
{
    std::vector<std::int64_t> temps;
    for (const action &a : o.actions) {
        executer_action(a);
        temps.push_back(maintenant_ns());
    }
    // Without a trigger, time zero is taken a little ahead: the first
    // object (with the times of the actions and the date of time zero) is
    // written in that margin, and the first scan still keeps its slot.
    if (t_zero == 0) t_zero = maintenant_ns() + marge_temps_zero_ns;
    const std::int64_t murale = horloge_murale_ns() - (maintenant_ns() - t_zero);
    d.temps_zero = true;
    d.t_zero = t_zero;
    for (std::size_t i = 0; i < temps.size(); ++i) {
        temps[i] -= t_zero;
        d.actions.push_back({texte_action(o.actions[i], ','), temps[i], true, &o.actions[i]});
    }
    if (o.format == format_sortie::json) {
        contexte_serie contexte{date_locale(murale), temps, genre_carte(), modele_carte()};
        return ecrire_ligne_entiere(entete_json(o, contexte), coupee);
    }
    return 0;
}

void dire(const std::string &texte) { ecrire_erreurs("travonel_acquisition : " + texte + "\n"); }

int executer_serie(options &o)
{
    deroulement d;
    bool carte_prete = false;
    int statut = 0;
    try {
        init_carte();
        carte_prete = true;
        nommer_colonnes(o);
        std::vector<std::string> avis;
        std::string refus = appliquer_capteurs(o, avis);
        for (const std::string &a : avis) dire(a);
        if (!refus.empty()) {
            dire(refus);
            statut = 1;
        } else {
            statut = o.chrono ? derouler_chrono(o, d) : derouler(o, d);
        }
    } catch (const echec &e) {
        if (d.progression_affichee) ecrire_erreurs(effacer_progression);
        signaler_echec(e);
        statut = 1;
    } catch (const std::bad_alloc &) {
        if (d.progression_affichee) ecrire_erreurs(effacer_progression);
        echouer(echec_memoire_insuffisante, "mémoire insuffisante : arrêt de la série après " +
                                                std::to_string(d.c.mesures) + (d.c.mesures > 1 ? " mesures" : " mesure"));
        statut = 1;
    }
    // However the series ended, once the card is set up: a heater or a
    // motor is never left on by a series that stopped.
    if (carte_prete) {
        for (const action &a : o.fin) {
            try {
                executer_action(a);
                d.fin.push_back({texte_action(a, ','), maintenant_ns() - d.t_zero, d.temps_zero, &a});
            } catch (const echec &e) {
                signaler_echec(e);
                statut = 1;
            }
        }
    }
    // In JSON, the run's summary as data, last: a caller reads how it ended
    // without reading standard error.
    if (o.format == format_sortie::json && (o.sortie == "-" || sortie_ouverte())) {
        fin_serie f;
        f.fin = statut != 0 ? "echec" : d.c.interrompue || d.chrono.interrompue ? "arretee" : "terminee";
        if (statut != 0) {
            f.genre = genre_echec() != nullptr ? genre_echec() : echec_ecriture_impossible;
            f.message = message_echec();
        }
        priorite_obtenue p = priorite_actuelle();
        f.temps_reel = p.temps_reel;
        f.niveau = p.niveau;
        bool coupee;
        f.lignes_perdues = lignes_perdues();
        (void)ecrire_ligne_entiere(objet_bilan(o, d, f), coupee);  // the reader may be gone: nothing to add
    }
    if (int code = fermer_sortie(); code != 0 && statut == 0) {
        dire_ecriture_impossible(o, code);
        statut = 1;
    }
    std::string bilan;
    if (statut == 0) {
        bilan += o.chrono ? ligne_bilan_chrono(d.chrono) : ligne_bilan(d.c);
        priorite_obtenue p = priorite_actuelle();
        bilan += ligne_priorite(p.temps_reel, p.niveau, d.memoire_verrouillee);
        if (o.declenche.actif)
            bilan += ligne_declencheur(decrire_declencheur(o.declenche, ','), d.temps_zero, d.attente_ns, d.avant,
                                       o.chrono);
    }
    bilan += ligne_actions("actions au temps zéro", d.actions);
    bilan += ligne_actions("actions de fin", d.fin);
    ecrire_erreurs(bilan);
    return statut;
}
