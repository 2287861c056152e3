"""Where the class connects, for the bench's page: with the network open,
the address the other devices type, the access code and a QR code of both
(an SVG made here, so the page loads nothing); with ``--classe``, what the
bench still owes the teacher and the runs given up for the class. Given to
the server's own user only: a reader who has the code needs no other."""

import ipaddress
import xml.etree.ElementTree as ET

from .reponses import refus, reponse_json
from .securite import port_local

__all__ = ["lire", "nom_pour_la_classe", "qr_svg"]


def nom_pour_la_classe(noms):
    """The first address in numbers (a phone resolves no .local name
    reliably), else the first name."""
    for nom in noms:
        try:
            ipaddress.ip_address(nom.strip("[]"))
            return nom
        except ValueError:
            continue
    return noms[0] if noms else None


def qr_svg(texte):
    """The QR code of texte as an SVG element (text), or None without the
    python3-qrcode package."""
    try:
        import qrcode
        import qrcode.image.svg
    except ImportError:
        return None
    qr = qrcode.QRCode(border=2, image_factory=qrcode.image.svg.SvgPathImage)
    qr.add_data(texte)
    qr.make(fit=True)
    image = qr.make_image()
    return ET.tostring(image.get_image(), encoding="unicode")


async def lire(request):
    if not request.get("proprietaire"):
        return refus(403, "réservé au poste où tourne travonel_labo")
    acces = request.app["acces"]
    nom = nom_pour_la_classe(acces.noms_reseau) if acces.reseau else None
    if not nom:
        corps = {"reseau": bool(acces.reseau), "adresse": None, "code": acces.code if acces.reseau else None,
                 "qr": None}
    else:
        adresse = f"http://{nom}:{port_local(request)}/"
        corps = {"reseau": True, "adresse": adresse, "code": acces.code, "qr": qr_svg(f"{adresse}?code={acces.code}")}
    publieur = request.app["labo"].classe
    corps["envois"] = publieur.etat() if publieur is not None else None
    return reponse_json(corps)
