"""The lab server's heavy work, in a process of its own.

Opening a run (its columns computed again), a calculated column, a fit, an
export: each can take seconds and hundreds of megabytes for a long run.
Done in the server, it would hold the interpreter while the live stream
and the recorder's pipe wait. Here it runs at a lower priority in a child
process, which the server can kill (a fit taking too long, a page that
cancels), and writes its result on its standard output, which the server
relays in chunks: the server never holds more than a chunk of it.

The request is one JSON object on standard input:
``{"travail": "vue" | "colonnes" | "calculer" | "modeliser" | "exporter" | "chronometrer" | "importer" |
"extraire", "lignes": the
run's ID.jsonl, "fiche": its record, "ident": its ID, ...}``.
A refusal the user can act on ends with status 3 and, on standard error,
``{"statut": 400, "erreur": "…"}`` (a French sentence); nothing was
written on standard output then.

    python3 -m travonel.labo.processus_travail < demande.json
"""

import json
import math
import os
import subprocess
import sys

from ..provisoire import dossier_provisoire

__all__ = ["principal", "REFUS"]

REFUS = 3
# Values per piece of a column's JSON: a few hundred kilobytes at a time.
TRANCHE = 20000


class Refus(Exception):
    def __init__(self, message, statut=400):
        super().__init__(message)
        self.statut = statut


def _propre(v):
    if isinstance(v, float) and not math.isfinite(v):
        return None
    return v


def _json(objet):
    return json.dumps(objet, ensure_ascii=False, allow_nan=False)


def _liste(valeurs):
    if hasattr(valeurs, "tolist"):
        valeurs = valeurs.tolist()
    return [_propre(v) for v in valeurs]


def _tableau_flux(sortie, valeurs):
    """A JSON array, written a piece at a time."""
    sortie.write("[")
    n = len(valeurs)
    for i in range(0, n, TRANCHE):
        morceau = _json(_liste(valeurs[i:i + TRANCHE]))[1:-1]
        if i and morceau:
            sortie.write(",")
        sortie.write(morceau)
    sortie.write("]")


def charger(demande):
    """(entete, serie or None, fronts) of a run, its calculated columns
    computed again."""
    from ..serie import Serie, numpy_ou_rien, convertir

    fiche = demande["fiche"]
    if numpy_ou_rien() is None:
        # Without numpy a series is lists anyway: read as rows.
        return _charger_en_listes(demande, fiche, Serie, convertir)
    cols, serie = _colonnes(demande)
    return cols.entete, serie, cols.fronts


def _colonnes(demande):
    from .colonnes import colonnes

    fiche = demande["fiche"]
    # A run still recording changes under the reader: nothing kept of it yet.
    return colonnes(demande["lignes"], fiche, garder=fiche.get("etat") != "en_cours")


def _charger_en_listes(demande, fiche, Serie, convertir):
    from ..flux_enregistreur import Mesure
    from .lecture import morceaux

    entete, lignes, fronts = None, [], []
    for morceau in morceaux(demande["lignes"]):
        entete = entete or morceau.entete
        fronts.extend(morceau.fronts)
        if entete is not None and not entete.get("chrono"):
            n = len(entete["colonnes"])
            douteuses = set(morceau.douteuses)
            lignes.extend(convertir(entete["colonnes"], Mesure(r[0], r[1:], None, i in douteuses))
                          for i, r in enumerate(morceau.mesures) if len(r) == n + 1)
    if entete is None:
        return None, None, fronts
    if entete.get("chrono") or (fronts and not lignes):
        return entete, None, fronts
    serie = Serie(entete["colonnes"], lignes, entete.get("periode"), fiche.get("bilan", ""),
                  meta={**entete, "nom": fiche.get("nom")})
    from .colonnes import calculer_colonnes

    return entete, calculer_colonnes(serie, fiche), fronts


def tete_vue(demande, entete, fronts):
    """The fields of the run's view that are not its arrays."""
    fiche = demande["fiche"]
    return {"id": demande["ident"], "nom": fiche.get("nom"), "date": fiche.get("date"),
            "etat": fiche.get("etat"), "message": fiche.get("message", ""), "bilan": fiche.get("bilan", ""),
            "resume": fiche.get("resume"), "actions_fin_rattrapees": fiche.get("actions_fin_rattrapees") or [],
            "demande": fiche.get("demande"), "modele": fiche.get("modele"),
            "modele_sha256": fiche.get("modele_sha256"), "meta": entete or {}, "fronts": fronts,
            "exploitation": fiche.get("exploitation") or {}}


def ecrire_vue(sortie, demande, entete, serie, fronts):
    """The run as the page shows it, streamed: the record's fields, the
    header, then the times and each column a piece at a time."""
    fiche = demande["fiche"]
    calculees = {c["nom"]: c for c in fiche.get("calculees", [])}
    sortie.write(_json(tete_vue(demande, entete, fronts))[:-1])
    sortie.write(',"temps":')
    _tableau_flux(sortie, serie.temps if serie is not None else [])
    sortie.write(',"colonnes":[')
    if serie is not None:
        # An uncertainty's index as the binary view numbers its arrays.
        suivant = 1 + len(serie.colonnes)
        pas = _pas_calcules(serie, fiche) if calculees else {}
        for i, (nom, valeurs) in enumerate(serie.colonnes.items()):
            calcul = calculees.get(nom)
            description = {"nom": nom, "unite": serie.unites.get(nom, ""),
                           "entree": None if calcul else serie.entrees.get(nom),
                           "calculee": calcul is not None, "formule": calcul["formule"] if calcul else None}
            if calcul is not None:
                description["incertitude"] = suivant if nom in serie.incertitudes else None
                description["trous"] = serie.trous_enjambes.get(nom, 0)
                description["pas"] = pas.get(nom)
                suivant += nom in serie.incertitudes
            sortie.write(("," if i else "") + _json(description)[:-1] + ',"valeurs":')
            _tableau_flux(sortie, valeurs)
            if calcul is not None and nom in serie.incertitudes:
                # Each value's standard uncertainty (a derivative's, an integral's).
                sortie.write(',"incertitudes":')
                _tableau_flux(sortie, serie.incertitudes[nom])
            sortie.write("}")
    sortie.write("]")
    douteuses = getattr(serie, "douteuses", None) if serie is not None else None
    sortie.write(',"douteuses":' + _json([i for i, d in enumerate(douteuses) if d] if douteuses is not None else []))
    sortie.write("}")


def _pas_calcules(serie, fiche):
    from .colonnes import pas_des_calculees

    return pas_des_calculees(serie, fiche)


def _texte_erreur(e):
    return e.args[0] if isinstance(e, KeyError) and e.args else str(e)


def _serie(demande):
    entete, serie, fronts = charger(demande)
    if serie is None:
        raise Refus(demande.get("sans_serie") or "l'essai n'a pas de colonnes mesurées")
    return entete, serie, fronts


def vue(demande, sortie):
    ecrire_vue(sortie, demande, *charger(demande))


def tete_colonnes(demande, entete, fronts, n, descriptions, mesures, douteuses=()):
    """The head of the run's binary view: the view's fields, ``n``, how
    many arrays follow and each column's description (a calculated one's
    ``incertitude``: the index of the array of its uncertainties, or None;
    ``trous``: the holes its integrals bridge) and the indexes of the rows
    marked doubtful."""
    calculees = {c["nom"]: c for c in demande["fiche"].get("calculees", [])}
    vue = tete_vue(demande, entete, fronts)
    vue["n"] = n
    # How many arrays of n values follow the head: the times, each column,
    # then each uncertainty.
    suivant = 1 + len(descriptions)
    vue["tableaux"] = suivant + sum(1 for d in descriptions if d.get("incertitude")) if mesures else 0
    vue["colonnes"] = []
    for d in descriptions if mesures else []:
        c = {"nom": d["nom"], "unite": d["unite"], "entree": d["entree"], "calculee": d["calculee"],
             "formule": calculees[d["nom"]]["formule"] if d["calculee"] and d["nom"] in calculees
             else d["formule"]}
        if d["calculee"]:
            c["incertitude"] = suivant if d.get("incertitude") else None
            c["trous"] = d.get("trous", 0)
            c["pas"] = d.get("pas")
            suivant += bool(d.get("incertitude"))
        vue["colonnes"].append(c)
    vue["douteuses"] = list(douteuses) if mesures else []
    return vue


def tete_du_cache(demande, tete):
    """The binary view's head for a run whose cache has head ``tete``."""
    return tete_colonnes(demande, tete.get("entete"), tete.get("fronts") or [], tete["n"], tete["colonnes"],
                         tete.get("mesures"), tete.get("douteuses") or [])


def colonnes_binaires(demande, sortie):
    """The run's view with its arrays as float64 (see colonnes.ecrire_binaire)."""
    from ..serie import numpy_ou_rien
    from .colonnes import copier_cache, ecrire_binaire, signature_calculs

    fiche = demande["fiche"]
    sortie.flush()
    # A run opened before: its copy sent as it lies on the disk.
    if fiche.get("etat") != "en_cours" and copier_cache(
            sortie.buffer, demande["lignes"], signature_calculs(fiche),
            lambda c: tete_du_cache(demande, c)):
        sortie.buffer.flush()
        return
    if numpy_ou_rien() is None:
        raise Refus("il manque au serveur le module numpy : installez le paquet python3-numpy", 500)
    cols, _ = _colonnes(demande)
    ecrire_binaire(sortie.buffer, tete_colonnes(demande, cols.entete, cols.fronts, cols.n, cols.descriptions,
                                                cols.temps is not None, cols.douteuses),
                   cols, demande["lignes"])
    sortie.buffer.flush()


def calculer(demande, sortie):
    nom, formule, unite = demande["nom"], demande["formule"], demande["unite"]
    demande["sans_serie"] = "pas de grandeur calculée ici : l'essai n'a pas de colonnes mesurées"
    entete, serie, fronts = _serie(demande)
    fiche = demande["fiche"]
    anciennes = [c for c in fiche.get("calculees", []) if c.get("nom") != nom]
    if nom in serie.colonnes and len(anciennes) == len(fiche.get("calculees", [])) or nom in ("t", "temps"):
        raise Refus(f"une colonne mesurée s'appelle déjà {nom!r} : choisissez un autre nom")
    if nom in serie.colonnes:
        # A calculated column given again is replaced (its formula corrected).
        fiche = {**fiche, "calculees": anciennes}
        demande = {**demande, "fiche": fiche}
        entete, serie, fronts = _serie(demande)
    try:
        serie.calculer(nom, formule, unite)
    except (ValueError, KeyError, ZeroDivisionError, OverflowError) as e:
        raise Refus(f"formule refusée : {_texte_erreur(e)}") from None
    demande["fiche"] = {**fiche, "calculees": anciennes + [{"nom": nom, "formule": formule, "unite": unite}]}
    ecrire_vue(sortie, demande, entete, serie, fronts)


def modeliser(demande, sortie):
    demande["sans_serie"] = "rien à modéliser : l'essai n'a pas de colonnes mesurées"
    _, serie, _ = _serie(demande)
    reglages = dict(demande["reglages"])
    colonne, modele = reglages.pop("colonne"), reglages.pop("modele")
    try:
        m = serie.modeliser(colonne, modele, **reglages)
    except (ValueError, KeyError, ZeroDivisionError, OverflowError, RuntimeError) as e:
        raise Refus(f"modélisation impossible : {_texte_erreur(e)}") from None
    x = reglages.get("x", "temps")
    xs = serie.temps if x in ("temps", "t") else serie[x]
    xs = [float(v) for v in xs if v == v]
    debut = reglages.get("debut", min(xs) if xs else 0.0)
    fin = reglages.get("fin", max(xs) if xs else 1.0)
    # The doubtful rows the fit left out (Serie.modeliser does), for the page to say.
    douteuses = getattr(serie, "douteuses", None)
    ecartees = 0
    if douteuses is not None and len(douteuses) and any(douteuses):
        import numpy as np
        xa = np.asarray(serie.temps if x in ("temps", "t") else serie[x], dtype=float)
        ecartees = int(np.count_nonzero(np.asarray(douteuses, dtype=bool) & (xa >= debut) & (xa <= fin)))
    n = 400
    abscisses = [debut + (fin - debut) * i / (n - 1) for i in range(n)]
    ordonnees = m.evaluer(abscisses)
    base = m.vers_dict() if hasattr(m, "vers_dict") else {}
    base.update({"parametres": {k: _propre(float(v)) for k, v in m.parametres.items()},
                 "incertitudes": {k: _propre(float(v)) for k, v in m.incertitudes.items()},
                 "r2": _propre(float(m.r2)), "equation": m.equation,
                 "x": abscisses, "y": _liste(ordonnees), "douteuses_ecartees": ecartees})
    texte = json.dumps(base, allow_nan=True, default=_en_json)
    sortie.write(texte.replace("NaN", "null").replace("-Infinity", "null").replace("Infinity", "null"))


def _en_json(v):
    if hasattr(v, "tolist"):
        return v.tolist()
    return str(v)


def _enregistreur(demande):
    """The recorder the server runs (it finds it as it finds it for a run)."""
    chemin = demande.get("programme")
    if not chemin:
        raise Refus("programme travonel_acquisition introuvable : installez le paquet travonel", 500)
    return chemin


def csv_du_chronometrage(demande, sortie, virgule):
    """A photogate run's CSV, written by the recorder itself from the run's
    JSON lines: byte for byte what it writes live in CSV. Written to a file
    first, so that a refused file never goes out as a cut export."""
    commande = [_enregistreur(demande), "--relire", demande["lignes"],
                "--decimal", "virgule" if virgule else "point"]
    with dossier_provisoire("travonel-") as dossier:
        chemin = os.path.join(dossier, "essai.csv")
        commande += ["-o", chemin]
        try:
            fait = subprocess.run(commande, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, env={**os.environ, "LC_ALL": "C"}, check=False)
        except OSError as e:
            raise Refus(f"le programme d'acquisition n'a pas pu être lancé : {e}", 500) from None
        if fait.returncode != 0:
            message = fait.stderr.decode("utf-8", "replace").strip().removeprefix("travonel_acquisition : ")
            raise Refus(f"export CSV impossible : {message or f'code {fait.returncode}'}", 500)
        sortie.flush()
        with open(chemin, "rb") as f:
            while bloc := f.read(1 << 16):
                sortie.buffer.write(bloc)


def exporter(demande, sortie):
    format_ = demande["format"]
    _, serie, _ = charger(demande)
    if serie is None:
        if format_ in ("csv", "csv-fr"):
            csv_du_chronometrage(demande, sortie, format_ == "csv-fr")
            return
        raise Refus("un chronométrage s'exporte en CSV ou en JSON Lines")
    suffixe = ".ods" if format_ == "ods" else ".csv"
    with dossier_provisoire("travonel-") as dossier:
        chemin = os.path.join(dossier, "essai" + suffixe)
        serie.enregistrer(chemin, **({"virgule": True} if format_ == "csv-fr" else {}))
        del serie
        sortie.flush()
        with open(chemin, "rb") as f:
            while bloc := f.read(1 << 16):
                sortie.buffer.write(bloc)


def chronometrer(demande, sortie, refus=Refus):
    """A photogate run's timing mode (chronometrage.py checked its
    settings): the result on the run's edges, written as one JSON object.
    ``refus(message)`` is the exception that the page shows."""
    from ..portes import exploiter, longueur
    from .lecture import morceaux

    reglages = demande["reglages"]
    entete, fronts, bilan = None, [], None
    for morceau in morceaux(demande["lignes"]):
        entete = entete or morceau.entete
        fronts.extend(morceau.fronts)
        # The recorder's summary says where it looked away: a gate without
        # a cut is then one whose cut may have escaped it.
        bilan = morceau.bilan or bilan
    surveillees = list((entete or {}).get("chrono") or [])
    if not surveillees:
        raise refus("cet essai n'est pas un chronométrage : il n'a pas de fronts")
    entrees = reglages["entrees"] or (surveillees[:2] if reglages["mode"] == "deux_portes" else surveillees[:1])
    for e in entrees:
        if e not in surveillees:
            raise refus(f"l'entrée {e} n'était pas surveillée dans cet essai ({', '.join(surveillees)})")
    try:
        largeur = longueur(reglages.get("largeur"), "largeur")
        distance = longueur(reglages.get("distance"), "distance")
        resultat = exploiter(fronts, reglages["mode"], entrees, largeur, distance, reglages["coupe"], bilan)
    except ValueError as e:
        raise refus(str(e)) from None
    resultat["surveillees"] = surveillees
    resultat["fronts"] = len(fronts)
    sortie.write(json.dumps(resultat, ensure_ascii=False, allow_nan=False))


def extraire(demande, sortie):
    """One run's value for the lab's series of measurements
    (travonel.serie_mesures.extraire): {"valeur", "incertitude", "unite"}."""
    from ..chrono import Chronometrage
    from ..serie_mesures import extraire as tirer

    entete, serie, fronts = charger(demande)
    if serie is None and fronts:
        serie = Chronometrage(fronts, meta=entete or {})
    if serie is None:
        raise Refus("l'essai n'a pas de mesures")
    try:
        valeur, incertitude, unite = tirer(serie, demande["extraction"])
    except (ValueError, KeyError, TypeError, ZeroDivisionError, OverflowError, RuntimeError) as e:
        raise Refus(_texte_erreur(e)) from None
    sortie.write(_json({"valeur": valeur, "incertitude": _propre(incertitude), "unite": unite}))


def importer(demande, sortie):
    """A file sent by the page made a run's lines; the record is the
    server's to write."""
    from .importation import ImportRefuse, preparer

    try:
        prepare = preparer(demande["fichier"], demande["original"], demande["lignes"])
    except ImportRefuse as e:
        raise Refus(str(e), 422) from None
    sortie.write(_json(prepare))


TRAVAUX = {"vue": vue, "colonnes": colonnes_binaires, "calculer": calculer, "modeliser": modeliser,
           "exporter": exporter, "chronometrer": chronometrer, "importer": importer, "extraire": extraire}


def _refuser(statut, message):
    sys.stderr.write(json.dumps({"statut": statut, "erreur": message}, ensure_ascii=False))
    sys.stderr.flush()
    return REFUS


def principal():
    # Behind the live stream and the recorder, always.
    try:
        os.nice(10)
    except OSError:
        pass
    try:
        demande = json.loads(sys.stdin.buffer.read())
        travail = TRAVAUX[demande["travail"]]
    except (ValueError, KeyError, TypeError):
        return _refuser(500, "demande de travail illisible")
    sortie = open(sys.stdout.fileno(), "w", encoding="utf-8", buffering=1 << 16, closefd=False)
    try:
        travail(demande, sortie)
        sortie.flush()
    except Refus as e:
        return _refuser(e.statut, str(e))
    except ImportError as e:
        nom = (e.name or "").split(".")[0]
        if not nom:
            # The package's own sentence: what it needs and its Debian package.
            return _refuser(500, str(e))
        paquet = {"scipy": "python3-scipy", "numpy": "python3-numpy", "odf": "python3-odf"}.get(nom, nom)
        return _refuser(500, f"il manque au serveur le module {nom} : installez le paquet {paquet}")
    except MemoryError:
        return _refuser(507, "mémoire insuffisante pour ce travail : essayez sur une partie de l'essai")
    except BrokenPipeError:
        # The server gave up (a page that cancelled): nothing more to say.
        os._exit(1)
    return 0


if __name__ == "__main__":
    sys.exit(principal())
