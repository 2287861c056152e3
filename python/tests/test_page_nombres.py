"""The set-up form reads numbers as a French student types them, through
the page's one number reader: groups of thousands, « − », an exponent and
a decimal comma accepted; hexadecimal, Infinity and digits split by a
stray space refused with the field named. The request is read from the
form as « Démarrer » reads it; no run is started."""

import pytest

pytest.importorskip("selenium", reason="the page tests need python3-selenium")

from selenium.webdriver.common.by import By  # noqa: E402

from aides import fixture_navigateur  # noqa: E402
from test_labo_navigateur import erreurs_js, ouvrir_page, remplir, serveur_labo  # noqa: E402


@pytest.fixture(scope="module")
def serveur(dossier, tmp_path_factory):
    base = tmp_path_factory.mktemp("nombres")
    with open(base / "serveur.log", "w") as journal, \
            serveur_labo(base / "essais", dossier, "--simulee", journal=journal) as adresse:
        yield {"adresse": adresse, "essais": base / "essais", "base": base}


navigateur = fixture_navigateur((1280, 800))


def lire_reglages(pilote):
    """The request the form gives now, or the French sentence it refuses with."""
    pilote.set_script_timeout(30)
    return pilote.execute_async_script("""
        const fini = arguments[arguments.length - 1];
        import("/page/reglages.js").then(({ lireReglages }) => {
          try { fini({ reglages: lireReglages() }); } catch (e) { fini({ erreur: e.message }); }
        }, (e) => fini({ erreur: "module: " + e }));""")


# (period in ms, scale a, scale b) typed, then what the request holds or the refusal says.
CAS = [
    ("10", "−2,5e-3", "1 000", {"periode": 0.01, "echelle": [-0.0025, 1000]}),
    ("2,5", "1\u202f000,5", "-1E2", {"periode": 0.0025, "echelle": [1000.5, -100]}),
    ("1\u00a0000", "0.5", "+3", {"periode": 1, "echelle": [0.5, 3]}),
    ("10", "0x1A", "", "a et b doivent être des nombres"),
    ("10", "Infinity", "", "a et b doivent être des nombres"),
    ("10", "2", "1 5", "a et b doivent être des nombres"),
    ("0x1A", "", "", "Période : « 0x1A » n'est pas un nombre"),
    ("Infinity", "", "", "Période : « Infinity » n'est pas un nombre"),
    ("1 5", "", "", "Période : « 1 5 » n'est pas un nombre"),
    ("NaN", "", "", "Période : « NaN » n'est pas un nombre"),
]


def test_les_reglages_lisent_les_nombres_comme_un_eleve_les_tape(serveur, navigateur):
    pilote = navigateur
    ouvrir_page(pilote, serveur)
    for periode, a, b, attendu in CAS:
        remplir(pilote, "periode", periode)
        for classe, valeur in ((".echelle-a", a), (".echelle-b", b)):
            champ = pilote.find_element(By.CSS_SELECTOR, f"#entrees tbody tr {classe}")
            champ.clear()
            if valeur:
                champ.send_keys(valeur)
        lu = lire_reglages(pilote)
        cas = (periode, a, b)
        if isinstance(attendu, str):
            assert attendu in lu.get("erreur", ""), (cas, lu)
        else:
            assert "erreur" not in lu, (cas, lu)
            reglages = lu["reglages"]
            assert reglages["periode"] == pytest.approx(attendu["periode"]), (cas, reglages)
            assert reglages["entrees"][0]["echelle"] == pytest.approx(attendu["echelle"]), (cas, reglages)
    assert erreurs_js(pilote) == []
