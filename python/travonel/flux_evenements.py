"""Server-Sent Events, as both servers send them to their pages: each
event encoded once for every client (one JSON object a line), the stream's
response and its first line, a comment now and then, and the clients'
queues, from which one that falls far behind is dropped (its browser
reconnects and starts afresh).

The lab's clients are ``Abonnes``: once caught up, each event is written
straight to their connection. The teacher's server keeps a queue per page
(each page sees the room or one bench) and relays it with ``relayer``.
"""

import asyncio
import json

from aiohttp import web

__all__ = ["evenement", "ouvrir_flux", "mettre", "relayer", "Abonnes", "LIGNE_RETRY", "LIGNE_PING", "PERIODE_PING"]

# The browser's EventSource reconnects after this long when the stream breaks.
LIGNE_RETRY = b"retry: 1000\n\n"
# A comment line now and then keeps idle connections open through
# proxies, and finds the connections that were closed.
LIGNE_PING = b": ping\n\n"
PERIODE_PING = 15.0


def evenement(objet):
    """One Server-Sent Event, encoded once for every client."""
    return b"data: " + json.dumps(objet, ensure_ascii=False, separators=(",", ":"),
                                  allow_nan=False).encode("utf-8") + b"\n\n"


async def ouvrir_flux(request):
    """The stream's response, its headers sent; and whether its body is
    chunked (HTTP/1.1), which a writer straight to the connection must frame
    itself. The caller subscribes the client before its first await, then
    writes LIGNE_RETRY: no event goes out between the two unseen."""
    reponse = web.StreamResponse(headers={"Content-Type": "text/event-stream; charset=utf-8",
                                          "Cache-Control": "no-cache", "X-Accel-Buffering": "no"})
    chunked = request.version >= (1, 1)
    if chunked:
        reponse.enable_chunked_encoding()
    await reponse.prepare(request)
    return reponse, chunked


def mettre(file, octets, retard_max):
    """Queues an event for a client; False, and the client's queue ended
    (None), when it already holds more than ``retard_max``."""
    if file.qsize() > retard_max:
        file.put_nowait(None)
        return False
    file.put_nowait(octets)
    return True


async def relayer(reponse, file):
    """Writes a client's queue to its stream until None (the client dropped,
    the server closing): what has piled up in one write, a ping when nothing
    came for a while."""
    while True:
        try:
            octets = await asyncio.wait_for(file.get(), PERIODE_PING)
        except asyncio.TimeoutError:
            await reponse.write(LIGNE_PING)
            continue
        if octets is None:
            return
        morceaux, fin = [octets], False
        while not file.empty() and not fin:
            suivant = file.get_nowait()
            if suivant is None:
                # The end, even behind other events: written, then the stream ends.
                fin = True
            else:
                morceaux.append(suivant)
        await reponse.write(b"".join(morceaux))
        if fin:
            return


class _Direct:
    """A client caught up: events go straight to its connection."""

    __slots__ = ("transport", "chunked", "fini")

    def __init__(self, transport, chunked, fini):
        self.transport, self.chunked, self.fini = transport, chunked, fini


class Abonnes:
    """The clients of the live stream. A client catching up has a queue of
    the events that come meanwhile; once caught up, each event is written
    straight to its connection, with no task to wake per client and event.
    A client that falls far behind is dropped: its browser reconnects and
    gets the run again from the start."""

    RETARD_MAX = 2000
    # Bytes not yet taken by a client beyond which it is dropped.
    TAMPON_MAX = 4 << 20
    PING = PERIODE_PING

    def __init__(self):
        self._files = set()
        self._ping = None

    def abonner(self):
        file = asyncio.Queue()
        self._files.add(file)
        if self._ping is None:
            # One timer for every client, not one per client and event.
            self._ping = asyncio.get_running_loop().call_later(self.PING, self._pinger)
        return file

    def en_direct(self, file, transport, chunked):
        """The client of this queue is caught up: what its queue holds is
        written now, what comes next as it comes. A future, done when the
        client is gone or the stream ends (True: it ends)."""
        fini = asyncio.get_running_loop().create_future()
        client = _Direct(transport, chunked, fini)
        self._files.discard(file)
        en_attente = []
        while not file.empty():
            octets = file.get_nowait()
            if octets is None:
                fini.set_result(True)
                break
            en_attente.append(octets)
        if en_attente:
            self._ecrire(client, b"".join(en_attente))
        if not fini.done():
            self._files.add(client)
        return fini

    def _ecrire(self, client, octets, trame=None):
        transport = client.transport
        if transport is None or transport.is_closing() or transport.get_write_buffer_size() > self.TAMPON_MAX:
            self._files.discard(client)
            if transport is not None and not transport.is_closing():
                transport.close()
            if not client.fini.done():
                client.fini.set_result(False)
            return
        if client.chunked:
            transport.write(trame or _trame(octets))
        else:
            transport.write(octets)

    def _pinger(self):
        self._ping = None
        if self._files:
            self.envoyer(LIGNE_PING)
            self._ping = asyncio.get_running_loop().call_later(self.PING, self._pinger)

    def desabonner(self, file):
        self._files.discard(file)

    def envoyer(self, octets):
        trame = None
        for client in list(self._files):
            if isinstance(client, _Direct):
                if trame is None and client.chunked:
                    trame = _trame(octets)
                self._ecrire(client, octets, trame)
            elif not mettre(client, octets, self.RETARD_MAX):
                self._files.discard(client)

    def fermer(self):
        if self._ping is not None:
            self._ping.cancel()
            self._ping = None
        for client in list(self._files):
            if isinstance(client, _Direct):
                if not client.fini.done():
                    client.fini.set_result(True)
            else:
                client.put_nowait(None)
        self._files.clear()


def _trame(octets):
    # One piece of an HTTP/1.1 chunked body, as the server's own writer frames it.
    return b"%x\r\n" % len(octets) + octets + b"\r\n"
