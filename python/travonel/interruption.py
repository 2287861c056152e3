"""Ctrl-C held back while a step must not be cut in two.

A KeyboardInterrupt is raised between any two Python instructions. When it
falls between reading bytes from the recorder and storing them, or in the
middle of numpy's first import, a row is lost or numpy is left half
initialised. ``Garde`` holds such a Ctrl-C for the length of a step and
raises it right after, when what was read is stored.
"""

import signal
import threading

__all__ = ["Garde"]


class Garde:
    """For the length of a ``with``: Ctrl-C raises KeyboardInterrupt as usual,
    except inside ``with garde.critique():``, where it is held and raised at
    the end of the step.

    Only the main thread receives Ctrl-C, and only Python's own handler is
    replaced: a handler of the caller's (or an ignored SIGINT) is left
    alone, and so is any other thread, where the guard does nothing.
    """

    def __init__(self):
        self._actif = False
        self._profondeur = 0
        self._attente = False
        self._ancien = None

    def __enter__(self):
        if threading.current_thread() is threading.main_thread():
            try:
                if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
                    self._ancien = signal.signal(signal.SIGINT, self._recevoir)
                    self._actif = True
            except ValueError:  # no signals in this interpreter (a subinterpreter)
                pass
        return self

    def __exit__(self, *exc):
        if self._actif:
            self._actif = False
            signal.signal(signal.SIGINT, self._ancien)
        # A Ctrl-C held in a step cut short by another exception is not lost.
        if self._attente:
            self._attente = False
            if exc[0] is None:
                raise KeyboardInterrupt
        return False

    def _recevoir(self, signo, cadre):
        if self._profondeur:
            self._attente = True
        else:
            raise KeyboardInterrupt

    def critique(self):
        return _Etape(self)


class _Etape:
    __slots__ = ("garde",)

    def __init__(self, garde):
        self.garde = garde

    def __enter__(self):
        self.garde._profondeur += 1

    def __exit__(self, *exc):
        g = self.garde
        g._profondeur -= 1
        if not g._profondeur and g._attente:
            g._attente = False
            if exc[0] is None:
                raise KeyboardInterrupt
        return False
