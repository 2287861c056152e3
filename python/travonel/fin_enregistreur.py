"""La fin d'un enregistreur : l'arrêter, puis s'assurer que ses actions de fin
ont été faites.

Qui lance ``travonel_acquisition`` (``Carte.acquerir``, ``Flux``, le serveur
de la page) l'arrête par ``arreter`` (ou ``arreter_async``), puis appelle
``rattraper_actions_fin`` : quand le programme est mort sans confirmer, dans
son bilan, les actions de fin demandées (``--fin sb0=0``), elles sont faites
par le programme ponctuel ``travonel`` de la même carte, et on le dit.
"""

import asyncio
import contextlib
import os
import shutil
import signal
import subprocess
import warnings

__all__ = ["PLAN_ARRET", "ActionsFinRattrapees", "arreter", "arreter_async", "echeances",
           "actions_demandees", "actions_manquantes", "rattraper_actions_fin", "commande_ponctuelle",
           "texte_rattrapage"]

# SIGINT ends a run as Ctrl-C does: the scan under way completes, everything
# is written, the end actions are done, the summary follows. A second signal
# hastens the end (a write that cannot proceed is abandoned) without ever
# skipping the end actions, so it comes after a fair wait; only a recorder
# deaf to both is killed, and its end actions are then done for it.
PLAN_ARRET = ((signal.SIGINT, 5.0), (signal.SIGTERM, 5.0), (signal.SIGKILL, 2.0))

# Failures after which the card was never touched: nothing to switch back.
_SANS_CARTE = ("ports_refuses", "options_invalides", "periode_trop_courte")

# How long a one-shot program may take to write one output.
_DELAI_PONCTUEL = 10.0


class ActionsFinRattrapees(UserWarning):
    """Le programme d'acquisition a fini sans confirmer ses actions de fin :
    elles ont été faites (ou tentées) après lui par le programme ``travonel``."""


def echeances(plan=None):
    """``[(instant, signal), ...]``: when each signal of the plan goes,
    counted from the stop's request (for a caller with timers)."""
    instant, sortie = 0.0, []
    for signo, delai in plan or PLAN_ARRET:
        sortie.append((instant, signo))
        instant += delai
    return sortie


def _signaler(processus, signo):
    if processus.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            processus.send_signal(signo)


def _attendre_processus(processus, delai):
    try:
        processus.wait(timeout=delai)
        return True
    except subprocess.TimeoutExpired:
        return False


def arreter(processus, attendre=None, plan=None):
    """Arrête un enregistreur lancé par ``subprocess.Popen`` et rend son statut.

    Chaque étape du plan envoie son signal, puis ``attendre(delai)`` (par
    défaut : attendre le processus), qui rend True quand il a fini ; un
    appelant qui lit la sortie du programme la vide pendant l'attente, sinon
    un programme qui écrit ses dernières lignes dans un tube plein ne finirait
    pas. Ctrl-C pendant une attente passe à l'étape suivante (il hâte la fin,
    comme un second Ctrl-C au terminal) ; il est relevé une fois le
    programme fini.
    """
    attendre = attendre or (lambda delai: _attendre_processus(processus, delai))
    interrompu = False
    for signo, delai in plan or PLAN_ARRET:
        if processus.poll() is not None:
            break
        _signaler(processus, signo)
        try:
            if attendre(delai):
                break
        except KeyboardInterrupt:
            interrompu = True
    try:
        statut = processus.wait()
    finally:
        if processus.poll() is None:
            processus.kill()
            processus.wait()
    if interrompu:
        raise KeyboardInterrupt
    return statut


async def arreter_async(signaler, fini, plan=None):
    """La même chose dans une boucle asyncio : ``signaler(signo)`` envoie un
    signal au programme s'il court encore, ``fini`` est un futur (ou un
    ``asyncio.Event``) accompli quand il a fini."""
    if isinstance(fini, asyncio.Event):
        attente = asyncio.ensure_future(fini.wait())
    else:
        attente = fini
    try:
        for signo, delai in plan or PLAN_ARRET:
            if attente.done():
                return
            signaler(signo)
            with contextlib.suppress(asyncio.TimeoutError):
                await asyncio.wait_for(asyncio.shield(attente), delai)
                return
    finally:
        if attente is not fini:
            attente.cancel()


def actions_demandees(argv):
    """The end actions a recorder's command line asks for, ``[(sortie,
    valeur), ...]`` (texts, as given after ``--fin``); the last one given
    for an output is the one that counts."""
    argv = [a.decode() if isinstance(a, bytes) else os.fspath(a) for a in argv]
    demandees = {}
    for i, a in enumerate(argv):
        texte = None
        if a == "--fin" and i + 1 < len(argv):
            texte = argv[i + 1]
        elif a.startswith("--fin="):
            texte = a[len("--fin="):]
        if texte and texte.count("=") == 1:
            sortie, valeur = (p.strip() for p in texte.split("="))
            demandees.pop(sortie, None)
            demandees[sortie] = valeur
    return list(demandees.items())


def actions_manquantes(argv, bilan, statut=None):
    """The end actions asked for that the summary does not confirm. None
    is missing when the command line was refused (status 2) or the summary
    says the card was never reached."""
    if statut == 2:
        return []
    if bilan is not None and bilan.get("fin") == "echec" and bilan.get("genre") in _SANS_CARTE:
        return []
    faites = set()
    if bilan is not None:
        faites = {a.get("sortie") for a in bilan.get("actions_fin") or [] if isinstance(a, dict)}
    return [(s, v) for s, v in actions_demandees(argv) if s not in faites]


def commande_ponctuelle(programme, sortie, valeur):
    """The one-shot command that writes one output: ``travonel sb 0 0``,
    ``travonel sad 0 2.5``, ``travonel sa 0 12``; None for an output the card
    does not have."""
    if len(sortie) == 3 and sortie.startswith("sb") and sortie[2] in "0123":
        return [programme, "sb", sortie[2], valeur]
    if sortie in ("sad0", "sa0"):
        return [programme, sortie[:-1], "0", valeur]
    return None


def _programme_ponctuel(argv, env):
    """``travonel`` beside the recorder (the same card: real or simulated),
    else from the PATH."""
    premier = argv[0].decode() if isinstance(argv[0], bytes) else os.fspath(argv[0])
    dossier = os.path.dirname(premier)
    if dossier:
        return os.path.join(dossier, "travonel")
    return shutil.which("travonel", path=(env or os.environ).get("PATH", os.defpath))


def rattraper_actions_fin(argv, bilan, env=None, statut=None, avertir=True):
    """Fait les actions de fin que le bilan ne confirme pas.

    ``argv`` : la ligne de commande de l'enregistreur ; ``bilan`` : son
    bilan (le dictionnaire de l'objet ``{"bilan": ...}``), ou None s'il est
    mort sans l'écrire ; ``env`` : l'environnement qu'il avait (la même carte,
    simulée ou non) ; ``statut`` : son statut de sortie.

    Rend la liste des actions rattrapées, ``{"sortie", "valeur", "faite",
    "message"}`` chacune (vide quand tout était confirmé), et, si la liste
    n'est pas vide et ``avertir`` est vrai, le dit par un avertissement
    ``ActionsFinRattrapees`` (``texte_rattrapage`` donne la même phrase).
    Elle attend le programme ponctuel : depuis une boucle asyncio, appelez-la
    dans un fil à part (``asyncio.to_thread``).
    """
    manquantes = actions_manquantes(argv, bilan, statut)
    if not manquantes:
        return []
    programme = _programme_ponctuel(argv, env)
    rattrapees = []
    for sortie, valeur in manquantes:
        commande = commande_ponctuelle(programme, sortie, valeur) if programme else None
        faite, message = False, ""
        if commande is None:
            message = "programme travonel introuvable" if programme is None else f"sortie inconnue {sortie}"
        else:
            try:
                fini = subprocess.run(commande, stdin=subprocess.DEVNULL, capture_output=True, env=env,
                                      timeout=_DELAI_PONCTUEL)
                reponse = fini.stdout.decode("cp1252", "replace").strip()
                faite = fini.returncode == 0 and reponse not in ("", "-777")
                if not faite:
                    message = (fini.stderr.decode("utf-8", "replace").strip() or reponse
                               or f"statut {fini.returncode}")
            except (OSError, subprocess.SubprocessError) as e:
                message = str(e)
        rattrapees.append({"sortie": sortie, "valeur": valeur, "faite": faite, "message": message})
    if avertir:
        warnings.warn(texte_rattrapage(rattrapees), ActionsFinRattrapees, stacklevel=2)
    return rattrapees


def texte_rattrapage(rattrapees):
    """The French sentence that says what was done for a recorder's end."""
    faites = [f"{r['sortie']}={r['valeur']}" for r in rattrapees if r["faite"]]
    ratees = [f"{r['sortie']}={r['valeur']} ({r['message']})" for r in rattrapees if not r["faite"]]
    morceaux = ["le programme d'acquisition a fini sans confirmer ses actions de fin"]
    if faites:
        morceaux.append(f"faites après lui par le programme travonel : {', '.join(faites)}")
    if ratees:
        morceaux.append(f"IMPOSSIBLES, vérifiez ces sorties à la main : {', '.join(ratees)}")
    return " ; ".join(morceaux)
