"""The connections a server accepts, and what a client without the session
may hold of them.

Every account of the machine reaches the loopback address (and, with the
network open, every device of the room): a client that holds connections
open without ever finishing a request would otherwise take every
descriptor of the process, and the owner's page and runs with them. So:

- a client is told apart by its account on this machine (the owner of the
  client's socket, which the kernel knows for a loopback connection) or
  by its address; the server's own account is never held back;
- a connection that has not yet shown the session (or, on the network,
  the readers' cookie) must do so within a few seconds of being opened,
  and a client may have only a few of those at once, and a bounded
  number in all;
- connections never take the descriptors that the work needs: their
  number stays below the process's limit, minus a reserve;
- a refused connection gets a short answer and is closed, and the log
  says so in one summary line every few seconds, never a line each.
"""

import asyncio
import collections
import ipaddress
import os
import resource
import socket
import struct
import time

from aiohttp import web

__all__ = ["LIMITES", "Gardien", "SiteGarde", "session_prouvee", "relever_limite_descripteurs",
           "compte_du_client"]

LIMITES = {
    # Connections a client may have open before showing the session...
    "sans_session_par_client": 8,
    # ...and in all (a reader's page, its live stream, a second tab).
    "par_client": 32,
    # Seconds a connection has to show the session: a request's headers,
    # and its body if the refusal did not end it.
    "delai_sans_session": 10.0,
    # Connections kept for the server's own account, past what others may take.
    "marge_proprietaire": 64,
    # Descriptors never given to connections: the runs' files, the
    # recorder's pipes, the class's connection.
    "reserve_descripteurs": 128,
    # The listen backlog: the loop accepts that many at a time, and a
    # refused connection keeps its descriptor until the loop's third turn
    # after, so three of these batches are kept free as well.
    "file_d_attente": 128,
    # Seconds between two log lines about refused connections.
    "intervalle_journal": 5.0,
}

REFUS = ("HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Connection: close\r\nRetry-After: 10\r\nContent-Length: {longueur}\r\n\r\n{texte}")
TEXTE_REFUS = ("trop de connexions ouvertes depuis ce compte ou cet appareil sans session : "
               "réessayez dans quelques secondes\n")


def _octets_refus():
    texte = TEXTE_REFUS.encode("utf-8")
    return REFUS.format(longueur=len(texte), texte="").encode("ascii") + texte


def relever_limite_descripteurs():
    """Raises this process's descriptor limit to the most the system
    allows it (its hard limit), and gives the limit in force."""
    souple, dure = resource.getrlimit(resource.RLIMIT_NOFILE)
    cible = dure
    if cible == resource.RLIM_INFINITY:
        try:
            with open("/proc/sys/fs/nr_open") as f:
                cible = int(f.read())
        except (OSError, ValueError):
            cible = souple
    if souple != resource.RLIM_INFINITY and cible > souple:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (cible, dure))
            souple = cible
        except (OSError, ValueError):
            pass
    return souple


# -- whose is a loopback connection -------------------------------------------------

NETLINK_SOCK_DIAG = 4
SOCK_DIAG_BY_FAMILY = 20
NLMSG_ERROR = 2
NLM_F_REQUEST = 1
SANS_COOKIE = 0xFFFFFFFF


def _compte_netlink(client, serveur):
    """The uid owning the socket at ``client`` connected to ``serveur``
    (IPv4 pairs), asked to the kernel for that one socket; None if unknown."""
    def adresse(a):
        return socket.inet_aton(a) + bytes(12)

    ident = (struct.pack("!HH", client[1], serveur[1]) + adresse(client[0]) + adresse(serveur[0])
             + struct.pack("=III", 0, SANS_COOKIE, SANS_COOKIE))
    demande = struct.pack("=BBBBI", socket.AF_INET, socket.IPPROTO_TCP, 0, 0, 0xFFFFFFFF) + ident
    entete = struct.pack("=IHHII", 16 + len(demande), SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST, 1, 0)
    with socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, NETLINK_SOCK_DIAG) as s:
        s.settimeout(1.0)
        s.sendto(entete + demande, (0, 0))
        reponse = s.recv(65536)
    if len(reponse) < 84:
        return None
    _, genre, _, _, _ = struct.unpack_from("=IHHII", reponse)
    if genre != SOCK_DIAG_BY_FAMILY:
        return None
    # nlmsghdr (16), family/state/timer/retrans (4), the socket's id (48),
    # expires, rqueue, wqueue (12): then the uid.
    sport, dport = struct.unpack_from("!HH", reponse, 20)
    if (sport, dport) != (client[1], serveur[1]):
        return None
    return struct.unpack_from("=I", reponse, 80)[0]


def _compte_proc(client, serveur):
    """The same from /proc/net/tcp, where netlink is not to be had."""
    def cle(a):
        return f"{int.from_bytes(socket.inet_aton(a[0]), 'little'):08X}:{a[1]:04X}"

    local, distant = cle(client), cle(serveur)
    try:
        with open("/proc/net/tcp") as f:
            next(f, None)
            for ligne in f:
                champs = ligne.split()
                if len(champs) > 7 and champs[1] == local and champs[2] == distant:
                    return int(champs[7])
    except (OSError, ValueError):
        pass
    return None


def compte_du_client(sock):
    """The uid of the account whose socket is the other end of ``sock``, a
    connection accepted on the loopback address; None for any other."""
    try:
        serveur, client = sock.getsockname(), sock.getpeername()
    except OSError:
        return None
    if sock.family != socket.AF_INET or not ipaddress.ip_address(client[0]).is_loopback:
        return None
    try:
        uid = _compte_netlink(client, serveur)
    except (OSError, struct.error):
        uid = None
    # Netlink answers an error where the kernel lacks the module or missed
    # the socket: the owner's own connection must not then count as a stranger's.
    return uid if uid is not None else _compte_proc(client, serveur)


# -- the guard ------------------------------------------------------------------------

class Garde(asyncio.Protocol):
    """One connection: stands before aiohttp's protocol, which it is given
    every event of once the connection is admitted."""

    def __init__(self, gardien, protocole):
        self.gardien = gardien
        self.protocole = protocole
        self.transport = None
        self.client = None
        self.admise = False
        self.session = False
        self.echeance = None

    def connection_made(self, transport):
        self.transport = transport
        if not self.gardien.admettre(self, transport):
            self.protocole = None
            return
        self.protocole.connection_made(transport)

    def data_received(self, donnees):
        if self.protocole is not None:
            self.protocole.data_received(donnees)

    def eof_received(self):
        if self.protocole is not None:
            return self.protocole.eof_received()
        return None

    def connection_lost(self, exc):
        self.gardien.oublier(self)
        if self.protocole is not None:
            self.protocole.connection_lost(exc)
            self.protocole = None

    def pause_writing(self):
        if self.protocole is not None:
            self.protocole.pause_writing()

    def resume_writing(self):
        if self.protocole is not None:
            self.protocole.resume_writing()

    def expirer(self):
        self.echeance = None
        if not self.session and self.transport is not None and not self.transport.is_closing():
            self.gardien.noter("expiree", self.client)
            # Nothing more is sent: a client that does not read holds no buffer.
            self.transport.abort()


class Gardien:
    """The connections of one server: who holds how many, and the log of refusals."""

    def __init__(self, dire, limites=None):
        # dire(message): the server's own way of writing to its log.
        self.dire = dire
        self.limites = dict(LIMITES, **(limites or {}))
        self.uid = os.getuid()
        souple, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
        souple = souple if souple != resource.RLIM_INFINITY else 1 << 20
        reserve = max(self.limites["reserve_descripteurs"], souple // 8) + 3 * self.limites["file_d_attente"]
        # Never below a handful: a tiny limit still serves the owner.
        self.plafond = max(16, souple - reserve)
        self.plafond_autres = max(8, self.plafond - self.limites["marge_proprietaire"])
        self.ouvertes = 0
        self.autres = 0
        self.par_client = collections.Counter()
        self.sans_session = collections.Counter()
        self.notes = collections.Counter()
        self.clients_notes = collections.Counter()
        self._dernier_mot = None
        self._mot_prevu = None
        self._octets_refus = _octets_refus()

    def fabrique(self, serveur):
        """The protocol factory for loop.create_server: aiohttp's, guarded."""
        return lambda: Garde(self, serveur())

    def _client(self, transport):
        sock = transport.get_extra_info("socket")
        uid = compte_du_client(sock) if sock is not None else None
        if uid is not None:
            return ("compte", uid)
        pair = transport.get_extra_info("peername")
        return ("adresse", pair[0] if pair else "?")

    def admettre(self, garde, transport):
        client = self._client(transport)
        garde.client = client
        proprietaire = client == ("compte", self.uid)
        limites = self.limites
        raison = None
        if self.ouvertes >= self.plafond:
            raison = "plafond"
        elif not proprietaire:
            if self.autres >= self.plafond_autres:
                raison = "plafond"
            elif self.sans_session[client] >= limites["sans_session_par_client"]:
                raison = "sans_session"
            elif self.par_client[client] >= limites["par_client"]:
                raison = "par_client"
        if raison is not None:
            self.noter(raison, client)
            transport.write(self._octets_refus)
            transport.close()
            return False
        garde.admise = True
        self.ouvertes += 1
        if proprietaire:
            # The server's own account: it could stop the server anyway.
            garde.session = True
            return True
        self.autres += 1
        self.par_client[client] += 1
        self.sans_session[client] += 1
        garde.echeance = asyncio.get_running_loop().call_later(limites["delai_sans_session"], garde.expirer)
        return True

    def confiance(self, garde):
        """The connection showed the session: no deadline any more."""
        if garde.session or not garde.admise:
            return
        garde.session = True
        if garde.echeance is not None:
            garde.echeance.cancel()
            garde.echeance = None
        self._moins(self.sans_session, garde.client)

    def oublier(self, garde):
        if not garde.admise:
            return
        garde.admise = False
        self.ouvertes -= 1
        if garde.echeance is not None:
            garde.echeance.cancel()
            garde.echeance = None
        if garde.client == ("compte", self.uid):
            return
        self.autres -= 1
        self._moins(self.par_client, garde.client)
        if not garde.session:
            self._moins(self.sans_session, garde.client)

    @staticmethod
    def _moins(compteur, cle):
        compteur[cle] -= 1
        if compteur[cle] <= 0:
            del compteur[cle]

    # -- the log: one line every few seconds at most --

    def noter(self, genre, client):
        self.notes[genre] += 1
        self.clients_notes[client] += 1
        if self._mot_prevu is not None:
            return
        boucle = asyncio.get_running_loop()
        maintenant = time.monotonic()
        attente = 0.0
        if self._dernier_mot is not None:
            attente = max(0.0, self._dernier_mot + self.limites["intervalle_journal"] - maintenant)
        self._mot_prevu = boucle.call_later(attente, self.dire_refus)

    def dire_refus(self):
        self._mot_prevu = None
        if not self.notes:
            return
        self._dernier_mot = time.monotonic()
        parties = []
        for genre, raison in RAISONS:
            n = self.notes[genre]
            if n:
                parties.append(f"{n} connexion{'s' if n > 1 else ''} {raison(n > 1, self.limites)}")
        clients = ", ".join(_nom_client(c) for c, _ in self.clients_notes.most_common(3))
        self.dire(f"{' ; '.join(parties)}, venant de : {clients}")
        self.notes.clear()
        self.clients_notes.clear()

    def fermer(self):
        if self._mot_prevu is not None:
            self._mot_prevu.cancel()
            self._mot_prevu = None
            self.dire_refus()


# What the log says of each kind of refusal (plural, limits).
RAISONS = (
    ("sans_session", lambda p, l: f"refusée{'s' if p else ''} (déjà {l['sans_session_par_client']} "
                                  "ouvertes sans session par ce client)"),
    ("par_client", lambda p, l: f"refusée{'s' if p else ''} (déjà {l['par_client']} ouvertes par ce client)"),
    ("plafond", lambda p, l: f"refusée{'s' if p else ''} (le serveur garde ses derniers descripteurs "
                             "pour son compte et ses essais)"),
    ("expiree", lambda p, l: f"fermée{'s' if p else ''} faute d'une requête avec session "
                             f"en {l['delai_sans_session']:g} s"),
)


def _nom_client(client):
    genre, valeur = client
    return f"compte {valeur} de ce poste" if genre == "compte" else f"adresse {valeur}"


def session_prouvee(request):
    """Called once a request has shown the session (or the readers' cookie):
    its connection may stay open as long as the client wants."""
    transport = request.transport
    garde = transport.get_protocol() if transport is not None else None
    if isinstance(garde, Garde):
        garde.gardien.confiance(garde)


class SiteGarde(web.TCPSite):
    """aiohttp's TCP site, each connection behind the guard."""

    def __init__(self, runner, hote, port, gardien, **options):
        options.setdefault("backlog", gardien.limites["file_d_attente"])
        super().__init__(runner, hote, port, **options)
        self.gardien = gardien

    async def start(self):
        await web.BaseSite.start(self)
        boucle = asyncio.get_running_loop()
        self._server = await boucle.create_server(
            self.gardien.fabrique(self._runner.server), self._host, self._port,
            backlog=self._backlog, reuse_address=self._reuse_address, reuse_port=self._reuse_port)

    async def stop(self):
        self.gardien.fermer()
        await super().stop()

