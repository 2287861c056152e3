"""A long finished run written straight into a lab server's folder, as the
server itself stores one (its record and the recorder's JSON lines): the
charge of a capacitor through a resistor, u_C and u_R, at 1 kHz. Ten
minutes of it (600,000 rows) takes seconds to write, not ten minutes to
record, so the page's benchmarks can open it.

    from commun.grand_essai import ecrire_grand_essai
    ident = ecrire_grand_essai(dossier, 600_000)
    ident = ecrire_grand_essai(dossier, 600_000, trous=20_000)

With ``trous``, the run is the one a busy machine records: that many holes
(1 to 3 slots skipped each, after rows drawn at random), the summary
counting the slots skipped and the late rows after them.
"""

import json
import math
import random
from datetime import datetime, timezone


def ecrire_grand_essai(dossier, n, nom="Charge longue", periode=0.001, tau=0.5, ident="20261213-120000-000001",
                       trous=0):
    """Writes run ``ident`` of ``n`` rows in ``dossier`` and returns its id.
    u_C climbs to 5 V with time constant ``tau`` then falls, every 4 s, with
    a little noise; u_R = 5 V - u_C while charging. ``trous``: holes in the
    series, the slots skipped before as many rows."""
    dossier.mkdir(parents=True, exist_ok=True, mode=0o700)
    # A hole of 1 to 3 slots before each of these rows; the noise's own
    # draws are left as they are without holes.
    tirage = random.Random(2)
    sauts = {i: tirage.randint(1, 3) for i in tirage.sample(range(1, n), min(trous, max(0, n - 1)))}
    sautees = sum(sauts.values())
    fin = (n - 1 + sautees) * periode
    date = datetime(2026, 12, 13, 12, 0, tzinfo=timezone.utc)
    entete = {"colonnes": [
        {"entree": "ead0", "nom": "u_C", "unite": "V", "connecteur": "Connecteur A, voie 0", "capteur": None},
        {"entree": "ead1", "nom": "u_R", "unite": "V", "connecteur": "Connecteur A, voie 1", "capteur": None}],
        "periode": periode, "date": date.isoformat(), "declencheur": None, "actions": [], "fin": [],
        "chrono": None, "carte": "simulee", "modele": None, "version": "1.0.0"}
    # The row after a hole came late by the slots skipped, and a little.
    bilan = {"fin": "terminee", "genre": None, "message": None, "mesures": n, "en_retard": len(sauts),
             "sautees": sautees, "retard_maximal": round(3.4 * periode, 6) if sauts else 0.0,
             "duree": round(fin, 6), "avant": 0, "fronts": None,
             "passages_par_seconde": None, "ecart_maximal": None, "resolution": None,
             "resolution_demandee": None, "incertitude_maximale": None,
             "priorite": {"politique": "fifo", "niveau": 1}, "memoire_verrouillee": True,
             "declencheur": None, "actions_fin": [], "lignes_perdues": 0}
    hasard = random.Random(1)
    with open(dossier / f"{ident}.jsonl", "w", encoding="utf-8") as f:
        f.write(json.dumps(entete, ensure_ascii=False) + "\n")
        lignes = []
        creneau = 0
        for i in range(n):
            if i:
                creneau += 1 + sauts.get(i, 0)
            t = creneau * periode
            phase = t % 8.0
            if phase < 4.0:
                u_c = 5.0 * (1 - math.exp(-phase / tau))
                u_r = 5.0 - u_c
            else:
                u_c = 5.0 * math.exp(-(phase - 4.0) / tau)
                u_r = -u_c
            u_c += hasard.gauss(0, 0.004)
            u_r += hasard.gauss(0, 0.004)
            lignes.append(f'{{"temps":{t:.6f},"valeurs":[{u_c:.4f},{u_r:.4f}]}}\n')
            if len(lignes) >= 10_000:
                f.writelines(lignes)
                lignes.clear()
        f.writelines(lignes)
        f.write(json.dumps({"bilan": bilan}) + "\n")
    fiche = {"nom": nom, "date": date.isoformat(timespec="seconds"), "etat": "termine", "calculees": [],
             "carte": "simulee", "modele": None,
             "demande": {"entrees": [{"entree": "ead0", "nom": "u_C", "unite": "V"},
                                     {"entree": "ead1", "nom": "u_R", "unite": "V"}],
                         "periode": periode, "nombre": n},
             "message": "", "nombre": n, "statut": 0,
             "bilan": f"travonel_acquisition : {n} mesures en {bilan['duree']:.3f} s".replace(".", ","),
             "fin": date.isoformat(timespec="seconds"), "resume": bilan, "actions_fin_rattrapees": [],
             "colonnes": ["u_C", "u_R"]}
    with open(dossier / f"{ident}.json", "w", encoding="utf-8") as f:
        json.dump(fiche, f, ensure_ascii=False, indent=1)
    return ident
