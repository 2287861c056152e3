"""The package's modules and what they import of each other: every import
of travonel names something that exists, and no modules import each other
in a circle (a circle makes the order of imports matter, and a module moved
or split then breaks one of them at run time, not at start)."""

import ast
import importlib
from pathlib import Path

PAQUET = Path(__file__).resolve().parent.parent / "travonel"

# Circles left for now, each between a type and the module that a method of
# it reaches lazily: a Serie saved by the files module that builds Series, a
# model drawn by the module that draws models among series. Only these: a
# new circle fails, and so does one of these once it is gone (take it out).
CERCLES_LAISSES = {frozenset({"travonel.fichiers", "travonel.serie"}),
                   frozenset({"travonel.modelisation", "travonel.vues"})}


def _modules():
    """{dotted name: path} of every module of the package."""
    modules = {}
    for chemin in sorted(PAQUET.rglob("*.py")):
        parties = chemin.relative_to(PAQUET.parent).with_suffix("").parts
        if parties[-1] == "__init__":
            parties = parties[:-1]
        modules[".".join(parties)] = chemin
    return modules


def _imports(nom, chemin, modules):
    """(line, module imported, name taken from it or None) for each import
    of travonel in the module, at its top or inside a function."""
    paquet = nom if chemin.name == "__init__.py" else nom.rpartition(".")[0]
    for noeud in ast.walk(ast.parse(chemin.read_text(encoding="utf-8"), str(chemin))):
        if isinstance(noeud, ast.Import):
            for alias in noeud.names:
                if alias.name.split(".")[0] == "travonel":
                    yield noeud.lineno, alias.name, None
        elif isinstance(noeud, ast.ImportFrom):
            if noeud.level:
                base = paquet.rsplit(".", noeud.level - 1)[0] if noeud.level > 1 else paquet
                source = f"{base}.{noeud.module}" if noeud.module else base
            elif (noeud.module or "").split(".")[0] == "travonel":
                source = noeud.module
            else:
                continue
            for alias in noeud.names:
                # « from . import x » takes the module x when there is one.
                sous = f"{source}.{alias.name}"
                yield (noeud.lineno, sous, None) if sous in modules else (noeud.lineno, source, alias.name)


def _graphe():
    modules = _modules()
    return modules, {nom: sorted({cible for _, cible, _ in _imports(nom, chemin, modules) if cible != nom})
                     for nom, chemin in modules.items()}


def _circuits(graphe):
    """The strongly connected groups of more than one module (Tarjan), each
    given as one circle through all of its modules' first ones found."""
    index, bas, pile, sur_pile, groupes = {}, {}, [], set(), []

    def visiter(v):
        index[v] = bas[v] = len(index)
        pile.append(v)
        sur_pile.add(v)
        for w in graphe.get(v, ()):
            if w not in graphe:
                continue
            if w not in index:
                visiter(w)
                bas[v] = min(bas[v], bas[w])
            elif w in sur_pile:
                bas[v] = min(bas[v], index[w])
        if bas[v] == index[v]:
            groupe = set()
            while True:
                w = pile.pop()
                sur_pile.discard(w)
                groupe.add(w)
                if w == v:
                    break
            if len(groupe) > 1:
                groupes.append(groupe)

    for v in sorted(graphe):
        if v not in index:
            visiter(v)
    circuits = []
    for groupe in groupes:
        # One circle to name: the shortest way back to the group's first module.
        depart = min(groupe)
        chemins, vus = {depart: [depart]}, {depart}
        file = [depart]
        retour = None
        while file and retour is None:
            v = file.pop(0)
            for w in graphe[v]:
                if w == depart:
                    retour = chemins[v] + [depart]
                    break
                if w in groupe and w not in vus:
                    vus.add(w)
                    chemins[w] = chemins[v] + [w]
                    file.append(w)
        circuits.append((sorted(groupe), retour))
    return circuits


def test_aucun_circuit_d_imports():
    _, graphe = _graphe()
    circuits = [(groupe, retour) for groupe, retour in _circuits(graphe) if frozenset(groupe) not in CERCLES_LAISSES]
    assert not circuits, "modules qui s'importent en cercle :\n" + "\n".join(
        f"  {' → '.join(retour)}  (groupe : {', '.join(groupe)})" for groupe, retour in circuits)
    trouves = {frozenset(groupe) for groupe, _ in _circuits(graphe)}
    assert CERCLES_LAISSES <= trouves, f"plus de cercle entre {sorted(map(sorted, CERCLES_LAISSES - trouves))} : " \
                                       "retirez-le de CERCLES_LAISSES"


def test_le_detecteur_trouve_un_circuit():
    # The detector itself, on a small graph: a circle of three beside a chain.
    graphe = {"a": ["b"], "b": ["c"], "c": ["a", "d"], "d": [], "e": ["a"]}
    assert _circuits(graphe) == [(["a", "b", "c"], ["a", "b", "c", "a"])]
    assert _circuits({"a": ["b"], "b": [], "c": ["a", "b"]}) == []


def test_chaque_import_nomme_ce_qui_existe():
    """Every module loads, and every import of travonel, even one inside a
    function that no test runs, names a module or a name that is there."""
    modules, _ = _graphe()
    fautes = []
    for nom, chemin in modules.items():
        importlib.import_module(nom)
        for ligne, source, attribut in _imports(nom, chemin, modules):
            if source not in modules:
                fautes.append(f"{chemin.relative_to(PAQUET.parent)}:{ligne} : module {source} introuvable")
            elif attribut is not None and attribut != "*" \
                    and not hasattr(importlib.import_module(source), attribut):
                fautes.append(f"{chemin.relative_to(PAQUET.parent)}:{ligne} : {source} n'a pas {attribut}")
    assert not fautes, "\n".join(fautes)
