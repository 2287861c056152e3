#!/usr/bin/python3
"""A bench's network cut for 30 s in the middle of a run: once it is back,
the teacher has every row of the bench's file, once each, in order.

The bench (a lab server on the simulated card) runs in a network namespace
of its own, joined to this machine by a veth pair; the class's mosquitto
listens on the host's end. The cut is nftables, inside the namespace,
dropping every packet in and out of its end: silently, as a pulled cable
or a dead switch, not a refused connection. The broker, its will and the
bench's reconnection see the real thing.

Needs root (a namespace, nftables from Debian's nftables package); else
it says why and exits 77 (skipped). CI runs it as root.

    tests/classe/coupure_reseau.py [--coupure 30] [--duree 50]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

DEPOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(DEPOT / "python"))

from travonel.classe.demo import Classe  # noqa: E402
from travonel.classe.reception import lire_recu  # noqa: E402
from travonel.labo.essais import lire_essai  # noqa: E402

SAUTE = 77


def faire(*arguments, espace=None):
    commande = (["ip", "netns", "exec", espace] if espace else []) + list(arguments)
    subprocess.run(commande, check=True, stdin=subprocess.DEVNULL)


def attendre(condition, delai, message):
    fin = time.monotonic() + delai
    while time.monotonic() < fin:
        r = condition()
        if r:
            return r
        time.sleep(0.2)
    raise SystemExit(f"ÉCHEC : {message}")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    construction = Path(os.environ.get("BENCH_BUILD") or DEPOT / "build")
    p.add_argument("--dossier-programmes", type=Path, default=construction / "carte_simulee")
    p.add_argument("--coupure", type=float, default=30.0, help="durée de la coupure (s)")
    p.add_argument("--duree", type=float, default=50.0, help="durée de l'essai (s)")
    options = p.parse_args()
    if os.geteuid() != 0:
        print("sauté : il faut root pour un espace de noms réseau et nftables", file=sys.stderr)
        return SAUTE
    for programme in ("ip", "nft"):
        if shutil.which(programme) is None:
            print(f"sauté : {programme} introuvable (paquets iproute2 et nftables)", file=sys.stderr)
            return SAUTE
    suffixe = f"{os.getpid() % 100000}"
    espace, hote_if, poste_if = f"trvcl{suffixe}", f"trvh{suffixe}", f"trvp{suffixe}"
    octet = 16 + os.getpid() % 200
    hote, adresse_poste = f"10.231.{octet}.1", f"10.231.{octet}.2"
    faire("ip", "netns", "add", espace)
    try:
        faire("ip", "link", "add", hote_if, "type", "veth", "peer", "name", poste_if)
        faire("ip", "link", "set", poste_if, "netns", espace)
        faire("ip", "addr", "add", f"{hote}/24", "dev", hote_if)
        faire("ip", "link", "set", hote_if, "up")
        faire("ip", "addr", "add", f"{adresse_poste}/24", "dev", poste_if, espace=espace)
        faire("ip", "link", "set", poste_if, "up", espace=espace)
        faire("ip", "link", "set", "lo", "up", espace=espace)
        with tempfile.TemporaryDirectory(prefix="coupure-") as tmp:
            os.chmod(tmp, 0o711)
            with Classe(tmp, 1, options.dossier_programmes.resolve(), DEPOT / "modeles" / "sinus_bruit.txt",
                        hote=hote) as classe:
                classe.demarrer(postes=False)
                poste = classe.nouveau_poste(1, prefixe=["ip", "netns", "exec", espace]).demarrer()
                classe.postes = [poste]
                ident = poste.mesurer({"entrees": [{"entree": "ead0"}], "periode": 0.01, "duree": options.duree})
                time.sleep(5)
                print(f"coupure du réseau du poste pendant {options.coupure:.0f} s", flush=True)
                faire("nft", "add", "table", "inet", "coupure", espace=espace)
                for chaine, crochet, sens in (("entree", "input", "iifname"), ("sortie", "output", "oifname")):
                    faire("nft", "add", "chain", "inet", "coupure", chaine,
                       f"{{ type filter hook {crochet} priority 0; policy accept; }}", espace=espace)
                    faire("nft", "add", "rule", "inet", "coupure", chaine, sens, poste_if, "drop", espace=espace)
                time.sleep(options.coupure)
                chemin_prof = classe.professeur.dossier / classe.salle / "poste01" / f"{ident}.jsonl"
                pendant = len(lire_recu(chemin_prof)[2])
                etat = classe.professeur.etat()["postes"].get("poste01", {}).get("etat")
                faire("nft", "delete", "table", "inet", "coupure", espace=espace)
                print(f"réseau rétabli ; le professeur avait {pendant} lignes, poste « {etat} »", flush=True)
                fiche = classe.professeur.dossier / classe.salle / "poste01" / f"{ident}.json"
                attendre(lambda: fiche.exists() and json.loads(fiche.read_text())["etat"] != "mesure",
                         options.duree + 120, "le professeur n'a pas la fin de l'essai")
                _, mesures, _ = lire_essai(poste.dossier / f"{ident}.jsonl")
                recues = lire_recu(chemin_prof)[2]
                doublons = json.loads(fiche.read_text())["doublons_ecartes"]
                print(f"poste : {len(mesures)} lignes ; professeur : {len(recues)} lignes, "
                      f"{doublons} doublons écartés à la réception", flush=True)
                if recues != mesures:
                    perdues = len(mesures) - len(recues)
                    raise SystemExit(f"ÉCHEC : les lignes du professeur diffèrent de celles du poste ({perdues} "
                                     "de moins)" if perdues > 0 else "ÉCHEC : lignes en trop ou dans le désordre")
                if not pendant < len(mesures):
                    raise SystemExit("ÉCHEC : la coupure n'a rien retenu (le réseau n'était pas coupé ?)")
                print("coupure du réseau : 0 ligne perdue, 0 doublée, 0 dans le désordre")
    finally:
        subprocess.run(["ip", "link", "del", hote_if], stderr=subprocess.DEVNULL)
        subprocess.run(["ip", "netns", "del", espace], stderr=subprocess.DEVNULL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
