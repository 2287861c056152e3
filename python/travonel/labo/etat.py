"""The lab server's state (``Labo``): the runs folder, the card and its
models, the run being recorded, the work processes, who may act. Every
handler reaches it through ``labo_de(request)``."""

import asyncio
import concurrent.futures
import re
from pathlib import Path

from .. import __version__
from ..carte import DOSSIER_SIMULE, DOSSIERS_MODELES, Carte
from .demandes import ErreurDemande
from ..flux_evenements import Abonnes
from .essais import Depot, conseil_disque, noms_colonnes
from .reponses import Conflit, Introuvable, reponse_json
from .securite import Acces, Modeles
from .travaux import Travaux

__all__ = ["Labo", "LABO", "labo_de", "essai_de", "decrire"]

LABO = "labo"
NOM_MODELE = re.compile(r"[A-Za-z0-9_-]{1,64}")

def labo_de(request):
    return request.app[LABO]


def essai_de(request):
    """The state and the run the address names ({ident}), checked: an
    unknown run is a 404."""
    labo = labo_de(request)
    ident = request.match_info["ident"]
    labo.verifier(ident)
    return labo, ident


class Labo:
    """The server's state: the runs folder, the card, the current run."""

    def __init__(self, dossier, carte_options, reseau=False, noms_hote=(), code=None, dossier_page=None):
        options = dict(carte_options or {})
        self.programmes = options.get("dossier")
        self.simulee = bool(options.get("simulee") or options.get("modele"))
        self.env = options.get("env")
        # Runs to look at only (the teacher's copy of a bench's): nothing may reach a card.
        self.sans_carte = bool(options.get("sans_carte"))
        self.modeles = Modeles(self._modeles_exemples(), options.get("dossiers_modeles") or ())
        self.modele_defaut = None
        if options.get("modele"):
            self.modele_defaut = self.resoudre_modele(options["modele"], depuis_commande=True)
            if self.modeles.nom(self.modele_defaut) is None:
                # The folder of the model given at start is one the user chose.
                self.modeles.permettre(self.modele_defaut.parent)
        self.depot = Depot(dossier)
        self.reparees = self.depot.reparer()
        self.abonnes = Abonnes()
        self.courant = None
        self.acces = Acces(reseau, code, noms_hote)
        self.dossier_page = Path(dossier_page) if dossier_page else None
        self._cartes = {}
        # Late clients read the run's file a few at a time, in threads of
        # their own: the others wait their turn, the live stream does not.
        self.lecteurs = concurrent.futures.ThreadPoolExecutor(4, thread_name_prefix="rattrapage")
        self.rattrapages = asyncio.Semaphore(4)
        self.travaux = Travaux()
        self.taches = set()
        # The card is held by a run starting or a sensors' reading.
        self.carte_tenue = False
        self.classe = None   # set by the command when the bench publishes to the class

    # -- the card ---------------------------------------------------------

    @staticmethod
    def _modeles_exemples():
        modeles = {}
        for dossier in DOSSIERS_MODELES:
            if dossier.is_dir():
                for chemin in sorted(dossier.glob("*.txt")):
                    if NOM_MODELE.fullmatch(chemin.stem):
                        modeles.setdefault(chemin.stem, chemin.resolve())
        return modeles

    def resoudre_modele(self, texte, depuis_commande=False):
        """The path of a model: from the command line, a file (any path) or
        an example's bare name; from the page, see Modeles.resoudre."""
        if not depuis_commande:
            return self.modeles.resoudre(texte)
        chemin = Path(texte).expanduser()
        if chemin.is_file():
            return chemin.resolve()
        exemple = self.modeles.exemple(texte)
        if exemple is not None:
            return exemple
        raise ErreurDemande(f"modèle inconnu : {texte!r} (exemples : {self.modeles.connus()} ; "
                            "ou le chemin d'un fichier)")

    def nom_modele(self, chemin):
        if chemin is None:
            return None
        return self.modeles.nom(chemin) or str(chemin)

    def exiger_carte(self):
        if self.sans_carte:
            raise Conflit("ce serveur n'a pas de carte : il ne sert qu'à exploiter les essais de son dossier "
                          "(aucune acquisition, aucune lecture de capteur)")

    def nouvelle_carte(self, modele):
        """A Carte for this server's card: the real one, or the simulated
        one with ``modele`` (None: the programs' own)."""
        self.exiger_carte()
        if not self.simulee:
            return Carte(self.programmes, env=self.env)
        if modele:
            return Carte(self.programmes, modele=modele, env=self.env)
        return Carte(self.programmes or DOSSIER_SIMULE, env=self.env)

    def carte(self, modele):
        """The Carte that runs a program; one per model, kept, so that an
        example model is copied once and its experiment restarted each run."""
        cle = str(modele) if modele else ""
        carte = self._cartes.get(cle)
        if carte is None:
            carte = self._cartes[cle] = self.nouvelle_carte(modele)
        if modele:
            # The model's experiment starts now (a capacitor charges from the start).
            carte.recommencer()
        return carte

    @property
    def occupee(self):
        """The card is busy: a run recorded or starting, or a reading."""
        return self.courant is not None or self.carte_tenue

    # -- runs -----------------------------------------------------------

    def en_cours(self, ident):
        """The Acquisition of this run when it is being recorded, else None."""
        return self.courant if self.courant is not None and self.courant.ident == ident else None

    def fiche(self, ident):
        courant = self.en_cours(ident)
        return courant.fiche if courant is not None else self.depot.lire_fiche(ident)

    def verifier(self, ident):
        if not self.depot.existe(ident):
            raise Introuvable("essai inconnu")

    def colonnes(self, ident, fiche):
        """The run's column names: recorded (as the live header says them
        while it is recorded), then calculated."""
        courant = self.en_cours(ident)
        if courant is not None and courant.entete is not None:
            noms = noms_colonnes(courant.entete)
        else:
            noms = list(fiche.get("colonnes") or [])
        return noms + [c.get("nom") for c in fiche.get("calculees", [])]

    def changer_fiche(self, ident, changer):
        """Writes the run's record whole with ``changer(fiche)`` applied to
        the latest one; the run being recorded keeps the change too (its end
        writes its record again). Gives the new record; a full disk leaves
        it as it was."""
        fiche = changer(dict(self.fiche(ident)))
        self.depot.ecrire_fiche(ident, fiche)
        courant = self.en_cours(ident)
        if courant is not None:
            # Changed in place, never emptied: the reader thread reads the
            # name from it meanwhile.
            courant.fiche.update(fiche)
            for cle in set(courant.fiche) - set(fiche):
                del courant.fiche[cle]
        return fiche

    def demande_travail(self, genre, ident, fiche, **autres):
        """What a work process is given about a run (processus_travail.py)."""
        return {"travail": genre, "ident": ident, "fiche": fiche,
                "lignes": str(self.depot.chemin_lignes(ident)), **autres}

    async def fermer(self):
        """Stop the run under way and wait for its program: nothing is left
        running behind the server."""
        if self.courant is not None:
            self.courant.arreter("serveur")
            await asyncio.shield(self.courant.fini)
        if self.classe is not None:
            await asyncio.get_running_loop().run_in_executor(None, self.classe.fermer)
        self.abonnes.fermer()
        self.travaux.fermer()
        self.lecteurs.shutdown(wait=False, cancel_futures=True)
        self.depot.fermer()


async def decrire(request):
    """GET /api/etat: the card, its models, the disk, the run under way."""
    labo = labo_de(request)
    defaut = labo.modele_defaut
    libre, _ = labo.depot.espace_libre()
    plein = labo.depot.disque_plein()
    return reponse_json({"disque": {"libre": libre, "plein": plein,
                                    "message": conseil_disque(labo.depot.dossier) if plein else None},
                         "carte": "aucune" if labo.sans_carte else "simulee" if labo.simulee else "reelle", "modeles": sorted(labo.modeles.exemples),
                         "modele": labo.nom_modele(defaut), "modele_chemin": str(defaut) if defaut else None,
                         "dossiers_modeles": [str(d) for d in labo.modeles.dossiers],
                         "en_cours": labo.courant.ident if labo.courant else None,
                         "lecture_seule": not request.get("proprietaire"), "version": __version__})
