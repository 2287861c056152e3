#include "simulation/carte_modele.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <vector>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "simulation/affichable.h"
#include "simulation/circuits_modele.h"
#include "simulation/fichier_texte.h"
#include "simulation/modele.h"
#include "simulation/modele_etat.h"
#include "driver/plan_ports.h"
#include "base/echec.h"

namespace {

// Only a run in model mode pays for the model.
modele *le_modele = nullptr;
bool cablage = false;             // the model reads the outputs
bool circuits = false;            // ... and the history of their writes
std::vector<ecriture_sorties> historique;  // kept from one read to the next
std::int64_t zero_ns = 0;         // time zero: the model's modification time
std::uint8_t selection = 0;       // the last select byte
bool echantillon_pret = false;    // a conversion was started: its sample is held
std::uint16_t echantillon = 0;
// A data port written while its control port points at the direction
// register takes a mask, not an output value (init_carte does this).
bool direction_sortie = false;
bool direction_lignes = false;
char plainte[1024];  // the complaint, once the model is refused

const char *se_plaindre(const std::string &texte)
{
    std::string montre = affichable(texte);
    std::size_t l = std::min(montre.size(), sizeof plainte - 1);
    std::memcpy(plainte, montre.data(), l);
    plainte[l] = '\0';
    return plainte;
}

// Without the heap, for a complaint about the lack of memory.
const char *plainte_memoire(const char *fichier)
{
    constexpr char debut[] = "mémoire insuffisante pour lire le modèle ";
    std::size_t l = sizeof debut - 1;
    std::memcpy(plainte, debut, l);
    for (const char *p = fichier; *p != '\0' && l < sizeof plainte - 1; ++p) {
        auto c = static_cast<unsigned char>(*p);
        plainte[l++] = c < 0x20 || c == 0x7F ? '?' : *p;
    }
    plainte[l] = '\0';
    return plainte;
}

void dire(const std::string &ligne)
{
    std::string montre = "carte simul\xC3\xA9" "e : " + affichable(ligne) + "\n";
    (void)!write(2, montre.data(), montre.size());
}

constexpr std::uint8_t bits_lignes =
    masques_lignes[0] | masques_lignes[1] | masques_lignes[2] | masques_lignes[3];

std::int64_t en_ns(const timespec &t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

instant_modele maintenant()
{
    if (circuits) {
        // The record first, the clock after: every write in it is then in
        // the past of this sample.
        bool change;
        const historique_etat &h = lire_historique(change);
        timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        etat_modele e = h.courant();
        if (change || historique.empty()) {
            historique.clear();
            historique.push_back({-std::numeric_limits<double>::infinity(), h.repos.sortie, h.repos.lignes});
            for (const ecriture_datee &d : h.ecritures)
                historique.push_back({static_cast<double>(d.ns - zero_ns) / 1e9, d.etat.sortie, d.etat.lignes});
        }
        return {static_cast<double>(en_ns(t) - zero_ns) / 1e9, e.sortie * volts_par_code, e.lignes, historique};
    }
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    instant_modele i{static_cast<double>(en_ns(t) - zero_ns) / 1e9, 0, 0};
    if (cablage) {
        etat_modele e = lire_etat();
        i.sortie = e.sortie * volts_par_code;
        i.lignes = e.lignes;
    }
    return i;
}

}  // namespace

namespace {

const char *preparer(const char *fichier)
{
    std::string chemin = fichier;
    if (chemin.empty()) return "CARTE_SIMULEE=modele: demande un nom de fichier (modele:FICHIER)";
    // A FIFO or a device is refused, never waited on.
    int fd = open(fichier, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat s;
    std::string texte;
    int erreur = fd < 0                 ? errno
                 : fstat(fd, &s) != 0   ? errno
                 : S_ISDIR(s.st_mode)   ? EISDIR
                 : !S_ISREG(s.st_mode)  ? pas_ordinaire
                                        : lire_descripteur(fd, texte);
    if (fd >= 0) close(fd);
    if (erreur != 0) return se_plaindre(chemin + ": " + raison_lecture(erreur));
    std::size_t barre = chemin.rfind('/');
    std::string dossier = barre == std::string::npos ? "." : barre == 0 ? "/" : chemin.substr(0, barre);
    auto m = std::make_unique<modele>();
    faute_modele faute;
    if (!lire_modele(texte, dossier, *m, faute))
        return se_plaindre(chemin + ":" + std::to_string(faute.ligne) + ": " + faute.message);
    std::string pourquoi;
    bool avec_historique = lit_l_historique(*m);
    if (!ouvrir_etat(chemin, avec_historique, pourquoi))
        return se_plaindre("pas de place pour l'état des sorties du modèle : " + pourquoi);
    for (const auto &a : m->avertissements) dire(chemin + ":" + std::to_string(a.ligne) + ": " + a.message);
    le_modele = m.release();
    cablage = lit_les_sorties(*le_modele);
    circuits = avec_historique;
    zero_ns = en_ns(s.st_mtim);
    return nullptr;
}

}  // namespace

const char *carte_modele_preparer(const char *fichier)
{
    carte_modele_oublier();
    try {
        return preparer(fichier);
    } catch (const std::bad_alloc &) {
        carte_modele_oublier();
        return plainte_memoire(fichier);
    }
}

namespace {

std::uint8_t lire(std::uint16_t port)
{
    const modele &m = *le_modele;
    // The lock taken at a read of the lines lasts until this run's next
    // access, normally the write of the changed lines.
    if (port != port_lignes) relacher_etat();
    switch (port) {
    case port_entrees_0_7: return entrees_modele(m, maintenant());
    case port_conversion_haut:
    case port_conversion_bas: {
        // Both parts give the sample held since the select write; a read
        // with no conversion ever started samples there and then.
        if (!echantillon_pret) {
            echantillon = brut_modele(m, selection >> 5, maintenant());
            echantillon_pret = true;
        }
        return port == port_conversion_haut ? static_cast<std::uint8_t>(echantillon >> 8)
                                            : static_cast<std::uint8_t>(echantillon & 0xFF);
    }
    case port_lignes: return retenir_etat().lignes;
    case port_connecteur_a: return m.capteur_a;
    case port_connecteur_b: return m.capteur_b;
    default: return 0;
    }
}

void ecrire(std::uint16_t port, std::uint8_t valeur)
{
    if (port != port_lignes || direction_lignes) relacher_etat();
    switch (port) {
    case port_selection:
        // The select write starts the conversion, as on the card: the signal
        // is sampled now, whatever delays the reads of its result.
        selection = valeur;
        echantillon = brut_modele(*le_modele, selection >> 5, maintenant());
        echantillon_pret = true;
        break;
    case port_controle_sortie: direction_sortie = valeur == controle_direction; break;
    case port_controle_lignes: direction_lignes = valeur == controle_direction; break;
    case port_sortie_analogique:
        if (!direction_sortie) ecrire_sortie_etat(valeur);
        break;
    case port_lignes:
        if (!direction_lignes) ecrire_lignes_etat(valeur & bits_lignes);
        break;
    default: break;
    }
}

}  // namespace

std::uint8_t carte_modele_lire(std::uint16_t port)
{
    try {
        return lire(port);
    } catch (const std::bad_alloc &) {
        lever(genre_memoire, message_memoire);
    }
}

void carte_modele_ecrire(std::uint16_t port, std::uint8_t valeur)
{
    try {
        ecrire(port, valeur);
    } catch (const std::bad_alloc &) {
        lever(genre_memoire, message_memoire);
    }
}

void carte_modele_oublier()
{
    delete le_modele;
    le_modele = nullptr;
    cablage = circuits = false;
    historique.clear();
    oublier_circuits();
    selection = 0;
    echantillon_pret = false;
    direction_sortie = direction_lignes = false;
    fermer_etat();
}
