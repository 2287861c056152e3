"""A client that holds connections open by sending a request's headers one
byte at a time, never finishing them (run as another account by the tests).

    python3 connexions_lentes.py PORT NOMBRE DUREE_MAX

Opens NOMBRE connections to 127.0.0.1:PORT, prints « pret » once all were
tried, then sends each a byte every half second and opens a new one for
each the server closes, until SIGTERM or DUREE_MAX seconds; at most
3 × NOMBRE connections in all (« tout tente » once the last is opened).
Then prints what it saw, as JSON.
"""

import errno
import json
import resource
import selectors
import signal
import socket
import sys
import time

port, nombre, duree_max = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
souple, dure = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (dure, dure))

arret = []
signal.signal(signal.SIGTERM, lambda *_: arret.append(True))
requete = (f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n" + "X-Lent: a\r\n" * 2000).encode()
choix = selectors.DefaultSelector()
ouvertes = {}  # socket -> [bytes sent, time opened, answered 503]
vu = {"tentees": 0, "echecs_connexion": 0, "fermees_par_le_serveur": 0, "refus_503": 0,
      "fermees_apres_9s": 0, "tenues_max": 0}


def ouvrir():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    vu["tentees"] += 1
    code = s.connect_ex(("127.0.0.1", port))
    if code not in (0, errno.EINPROGRESS):
        vu["echecs_connexion"] += 1
        s.close()
        return
    ouvertes[s] = [0, time.monotonic(), False]
    choix.register(s, selectors.EVENT_READ)


def fermer(s, par_le_serveur):
    envoye, debut, refus = ouvertes.pop(s)
    choix.unregister(s)
    s.close()
    if par_le_serveur:
        vu["fermees_par_le_serveur"] += 1
        if not refus and time.monotonic() - debut > 9:
            vu["fermees_apres_9s"] += 1


debut = time.monotonic()
for _ in range(nombre):
    ouvrir()
print("pret", flush=True)
prochain = time.monotonic()
while not arret and time.monotonic() - debut < duree_max:
    vu["tenues_max"] = max(vu["tenues_max"], len(ouvertes))
    for cle, _ in choix.select(timeout=0.05):
        s = cle.fileobj
        try:
            donnees = s.recv(4096)
        except OSError:
            donnees = b""
        if donnees.startswith(b"HTTP/1.1 503"):
            vu["refus_503"] += 1
            ouvertes[s][2] = True
        if not donnees:
            fermer(s, True)
            if vu["tentees"] < 3 * nombre:
                ouvrir()
                if vu["tentees"] == 3 * nombre:
                    print("tout tente", flush=True)
    if time.monotonic() >= prochain:
        prochain = time.monotonic() + 0.5
        for s, etat in list(ouvertes.items()):
            try:
                s.send(requete[etat[0]:etat[0] + 1])
                etat[0] += 1
            except OSError as e:
                # Not connected yet, or a full buffer: the next turn.
                if e.errno not in (errno.EAGAIN, errno.ENOTCONN):
                    fermer(s, True)
for s in list(ouvertes):
    fermer(s, False)
print(json.dumps(vu), flush=True)
