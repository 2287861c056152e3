"""Les tracés des séries et des modèles, et leur résumé dans un carnet.

Les tracés passent par matplotlib (paquet Debian python3-matplotlib). Dans
une langue à virgule décimale (``LANG=fr_FR.UTF-8``), les graduations
s'écrivent avec la virgule.
"""

import base64
import html
import io
import locale
import math
from datetime import datetime

__all__ = ["tracer", "tracer_serie", "tracer_modele", "titre", "resume_html"]


def _pyplot():
    try:
        import matplotlib.pyplot as plt
    except ImportError:
        raise ImportError("tracer demande matplotlib (paquet Debian python3-matplotlib)") from None
    return plt


class _AfficherUneFois:
    """How a notebook shows a figure that a plotting function returned. In
    a notebook, pyplot's inline backend shows every figure it still holds
    when the cell ends: a figure shown as the cell's value would come
    twice. Shown here as IPython would, it is then let go by pyplot, which
    no longer shows it again; elsewhere nothing changes."""

    def __init__(self, figure):
        self.figure = figure

    def __call__(self):
        import matplotlib
        from IPython.display import display

        figure = self.figure
        del figure._ipython_display_
        try:
            display(figure)
        finally:
            figure._ipython_display_ = self
        gestionnaire = getattr(figure.canvas, "manager", None)
        if gestionnaire is not None and "inline" in matplotlib.get_backend():
            _pyplot().close(figure)


def _rendue(figure):
    """The figure a plotting function returns, shown once by a notebook."""
    figure._ipython_display_ = _AfficherUneFois(figure)
    return figure


def titre(serie):
    """The run's name, else its date as a French reader writes it."""
    nom = serie.meta.get("nom")
    if nom:
        return str(nom)
    return _date(serie)


def _date(serie):
    date = serie.meta.get("date")
    if isinstance(date, str) and date:
        try:
            return datetime.fromisoformat(date).strftime("%d/%m/%Y %H:%M:%S")
        except ValueError:
            return date
    return ""


def _virgule_decimale():
    """True when the user's locale writes numbers with a decimal comma; the
    numeric locale is then taken from the environment, for matplotlib's
    locale formatter to use at drawing time. A locale a program has set
    itself is left as it is."""
    try:
        actuelle = locale.setlocale(locale.LC_NUMERIC)
        if actuelle in ("C", "POSIX"):
            locale.setlocale(locale.LC_NUMERIC, "")
    except locale.Error:
        return False
    if locale.localeconv()["decimal_point"] == ",":
        return True
    try:
        locale.setlocale(locale.LC_NUMERIC, actuelle)
    except locale.Error:
        pass
    return False


def _formater(axes_liste):
    if not _virgule_decimale():
        return
    from matplotlib.ticker import ScalarFormatter
    for ax in axes_liste:
        for axe in (ax.xaxis, ax.yaxis):
            if isinstance(axe.get_major_formatter(), ScalarFormatter):
                axe.set_major_formatter(ScalarFormatter(useLocale=True))


def _etiquette(nom, unite):
    return f"{nom} ({unite})" if unite else nom


def _logique(serie, nom):
    return serie.entrees.get(nom, "").startswith("eb") and not serie.unites.get(nom)


def _axe_logique(ax):
    # A digital input is 0 or 1: an axis from 0.96 to 1.04 tells nothing.
    ax.set_yticks([0, 1])
    ax.set_ylim(-0.1, 1.1)


def _colonnes_choisies(serie, y, x="temps"):
    if y is None:
        # Against a column, every other one: that column against itself says nothing.
        abscisse = None if x in ("temps", "t", None) or x == serie.abscisse()[0] else _nom_colonne(serie, x)
        return [n for n in serie.colonnes if n != abscisse]
    noms = [y] if isinstance(y, str) else list(y)
    choisies = []
    for nom in noms:
        vrai = _nom_colonne(serie, nom)
        choisies.append(vrai)
    return choisies


def _nom_colonne(serie, nom):
    if nom in serie.colonnes:
        return nom
    for n, entree in serie.entrees.items():
        if entree and entree == nom:
            return n
    connus = ", ".join(["temps", *serie.colonnes])
    raise KeyError(f"pas de colonne « {nom} » (colonnes : {connus})")


def _abscisse(serie, x):
    if x in ("temps", "t", None) or x == serie.abscisse()[0]:
        nom, unite = serie.abscisse()
        return serie.temps, _etiquette(nom, unite), unite == "s"
    nom = _nom_colonne(serie, x)
    return serie.colonnes[nom], _etiquette(nom, serie.unites.get(nom, "")), False


def _dessiner(serie, figure, axes, y, x):
    noms = _colonnes_choisies(serie, y, x)
    abscisses, etiquette_x, temporel = _abscisse(serie, x)
    # One axes per unit; raw values and digital states, both without
    # unit, apart: 0..1023 would flatten 0/1.
    groupes = {}
    for nom in noms:
        unite = serie.unites.get(nom, "")
        groupes.setdefault((unite, _logique(serie, nom)), []).append(nom)
    if axes is not None:
        liste = [axes] * len(groupes)
    else:
        n = max(len(groupes), 1)
        liste = list(figure.subplots(n, 1, sharex=True, squeeze=False)[:, 0])
    for ax, ((unite, logique), membres) in zip(liste, groupes.items()):
        for nom in membres:
            style = {"drawstyle": "steps-post"} if logique and temporel else {}
            if not temporel:
                style = {"marker": ".", "markersize": 4}
            ax.plot(abscisses, serie.colonnes[nom], label=nom, **style)
        if len(membres) == 1 and axes is None:
            grandeur = membres[0]
        else:
            grandeur = "état" if logique else "valeur"
        ax.set_ylabel(_etiquette(grandeur, unite))
        if logique and axes is None:
            _axe_logique(ax)
        ax.legend(loc="best")
        ax.grid(True, alpha=0.3)
    if axes is not None and len(groupes) > 1:
        unites = ", ".join(u for u, _ in groupes if u)
        axes.set_ylabel(f"valeur ({unites})" if unites else "valeur")
    if axes is not None and groupes and all(l for _, l in groupes):
        _axe_logique(axes)
    if liste:
        liste[-1].set_xlabel(etiquette_x)
    nom = titre(serie)
    if nom:
        if axes is None:
            figure.suptitle(nom)
        elif not axes.get_title():
            axes.set_title(nom)
    _formater(set(liste))
    return liste


def tracer_serie(serie, axes=None, y=None, x="temps"):
    """Voir ``Serie.tracer`` ; rend la figure."""
    if axes is not None:
        _dessiner(serie, axes.figure, axes, y, x)
        return _rendue(axes.figure)
    plt = _pyplot()
    n = len({(serie.unites.get(c, ""), _logique(serie, c)) for c in _colonnes_choisies(serie, y, x)})
    figure = plt.figure(figsize=(8, 2 + 2.5 * max(n, 1)), constrained_layout=True)
    _dessiner(serie, figure, None, y, x)
    return _rendue(figure)


def _nom_serie(serie, rang):
    return titre(serie) or f"série {rang}"


def tracer(*objets, y=None, x="temps", axes=None):
    """Superpose des séries (et des modèles ajustés) sur un graphique ;
    rend la figure.

        >>> travonel.tracer(essai_1, essai_2, essai_3, y="u_C")

    Chaque courbe porte le nom de son essai (``meta["nom"]``), sinon sa
    date ; ``y`` choisit les colonnes (toutes par défaut), ``x`` l'abscisse
    (le temps par défaut, ou une colonne). Un ``Modele`` donné parmi les
    séries est tracé avec son équation.
    """
    from .modelisation import Modele
    # tracer([essai_1, essai_2]) as well as tracer(essai_1, essai_2).
    objets = [o for x_ in objets for o in (x_ if isinstance(x_, (list, tuple)) else [x_])]
    if axes is None:
        plt = _pyplot()
        figure, axes = plt.subplots(figsize=(8, 5), constrained_layout=True)
    grandeurs, logiques, etiquette_x = set(), [], None
    for rang, objet in enumerate(objets, 1):
        if isinstance(objet, Modele):
            tracer_modele(objet, axes)
            grandeurs.add((objet.colonne, objet.unite_y))
            continue
        noms = _colonnes_choisies(objet, y, x)
        abscisses, etiquette_x, temporel = _abscisse(objet, x)
        for nom in noms:
            logique = _logique(objet, nom)
            logiques.append(logique)
            grandeurs.add((nom, objet.unites.get(nom, "")))
            libelle = _nom_serie(objet, rang) + (f" : {nom}" if len(noms) > 1 else "")
            style = {"drawstyle": "steps-post"} if logique and temporel else {}
            if not temporel:
                style = {"marker": ".", "markersize": 4}
            axes.plot(abscisses, objet.colonnes[nom], label=libelle, **style)
    if len(grandeurs) == 1:
        axes.set_ylabel(_etiquette(*next(iter(grandeurs))))
    elif grandeurs:
        unites = sorted({u for _, u in grandeurs if u})
        axes.set_ylabel(_etiquette("valeur", ", ".join(unites)))
    if logiques and all(logiques):
        _axe_logique(axes)
    if etiquette_x:
        axes.set_xlabel(etiquette_x)
    axes.legend(loc="best")
    axes.grid(True, alpha=0.3)
    _formater([axes])
    return _rendue(axes.figure)


def tracer_modele(modele, axes=None):
    """Voir ``Modele.tracer`` ; rend la figure."""
    if axes is None:
        plt = _pyplot()
        _, axes = plt.subplots(figsize=(8, 5), constrained_layout=True)
    axes.plot(modele.abscisses, modele.mesures, ".", markersize=4, label=f"{modele.colonne} (mesures)")
    axes.plot(*modele.courbe(), "-", linewidth=2, label=modele.equation)
    axes.set_xlabel(_etiquette("temps" if modele.x == "temps" else modele.x, modele.unite_x))
    if not axes.get_ylabel():
        axes.set_ylabel(_etiquette(modele.colonne, modele.unite_y))
    axes.legend(loc="best")
    axes.grid(True, alpha=0.3)
    _formater([axes])
    return _rendue(axes.figure)


def _nombre(v):
    if v is None or (isinstance(v, float) and math.isnan(v)):
        return "—"
    texte = f"{v:.6g}"
    if "e" in texte:
        mantisse, exposant = texte.split("e")
        texte = f"{mantisse} × 10{str(int(exposant)).translate(_EXPOSANTS)}"
    return texte.replace("-", "−").replace(".", ",")


_EXPOSANTS = str.maketrans("-0123456789", "⁻⁰¹²³⁴⁵⁶⁷⁸⁹")


def _extremes(valeurs):
    finies = [float(v) for v in valeurs if not (isinstance(v, float) and math.isnan(v))
              and math.isfinite(float(v))]
    return (min(finies), max(finies)) if finies else (None, None)


def _image(serie):
    """The series' plot as an inline PNG, or "" without matplotlib."""
    try:
        from matplotlib.figure import Figure
    except ImportError:
        return ""
    if not serie.colonnes or len(serie) == 0:
        return ""
    n = len({(serie.unites.get(c, ""), _logique(serie, c)) for c in serie.colonnes})
    # A figure outside pyplot: the notebook shows it once, here, not again.
    figure = Figure(figsize=(7, 1.5 + 2 * n), constrained_layout=True)
    _dessiner(serie, figure, None, None, "temps")
    return _png(figure, titre(serie) or "tracé de la série")


def _png(figure, texte):
    tampon = io.BytesIO()
    figure.savefig(tampon, format="png", dpi=80)
    donnees = base64.b64encode(tampon.getvalue()).decode("ascii")
    return f'<img src="data:image/png;base64,{donnees}" alt="{html.escape(texte)}"/>'


def image_modele(modele):
    """The model over its data as an inline PNG, or "" without matplotlib."""
    try:
        from matplotlib.figure import Figure
    except ImportError:
        return ""
    figure = Figure(figsize=(7, 4), constrained_layout=True)
    tracer_modele(modele, figure.subplots())
    return _png(figure, modele.equation)


def resume_html(serie):
    """The summary a notebook shows for a series: what was measured, how,
    the extremes per column, and its plot."""
    e = html.escape
    lignes = []
    temps = _extremes(serie.temps)
    nom_x, unite_x = serie.abscisse()
    lignes.append(f"<tr><td>{e(nom_x)}</td><td></td><td>{e(unite_x)}</td><td>{_nombre(temps[0])}</td>"
                  f"<td>{_nombre(temps[1])}</td><td></td></tr>")
    for nom, valeurs in serie.colonnes.items():
        bas, haut = _extremes(valeurs)
        formule = serie.formules.get(nom, "")
        lignes.append(f"<tr><td>{e(nom)}</td><td>{e(serie.entrees.get(nom, ''))}</td>"
                      f"<td>{e(serie.unites.get(nom, ''))}</td><td>{_nombre(bas)}</td><td>{_nombre(haut)}</td>"
                      f"<td>{e(formule)}</td></tr>")
    faits = [f"{len(serie)} mesures"]
    if serie.periode:
        faits.append(f"période {_nombre(serie.periode)} s")
    carte = serie.meta.get("carte")
    if carte:
        modele = serie.meta.get("modele")
        faits.append("carte simulée" if carte == "simulee" else "carte réelle" if carte == "reelle" else f"carte {carte}")
        if modele:
            faits[-1] += f" (modèle {str(modele).rsplit('/', 1)[-1]})"
    nom, date = titre(serie), _date(serie)
    entete = f"<b>{e(nom)}</b> — " if nom else ""
    if date and serie.meta.get("nom"):
        faits.append(date)
    avis = "".join(f'<p class="travonel-avis" style="color:#b00020">⚠ {e(a)}</p>' for a in serie.avis())
    return (f'<div class="travonel-serie"><p>{entete}{e(" ; ".join(faits))}</p>{avis}'
            "<table><tr><th>colonne</th><th>entrée</th><th>unité</th><th>minimum</th><th>maximum</th>"
            f"<th>formule</th></tr>{''.join(lignes)}</table>{_image(serie)}</div>")
