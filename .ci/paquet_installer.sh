#!/usr/bin/env bash
# CI, as root: tries autoriser-ports on a cmake --install tree, then installs
# the package that .ci/paquet_verifier.sh built and checked on this machine
# and checks the card access by group through an install, a reinstall, a
# removal and a purge, and puts the machine back as it was, whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "the installation cycle needs root" >&2; exit 1; }
paquets=(build/travonel_*_amd64.deb)
if [ ${#paquets[@]} -ne 1 ] || [ ! -f "${paquets[0]}" ]; then
  echo "no package in build/: run .ci/paquet_verifier.sh first" >&2; exit 1
fi
deb=${paquets[0]}

# apt-get may be shared with other jobs on this machine.
apt() { flock /tmp/apt.lock env DEBIAN_FRONTEND=noninteractive apt-get "$@"; }
echec() { echo "FAIL: $*" >&2; exit 1; }
# What getcap shows for each real program: the recorder also sets its
# real-time priority before it drops its capabilities.
capacites() { if [ "$1" = travonel_acquisition ]; then echo cap_sys_rawio,cap_sys_nice=ep; else echo cap_sys_rawio=ep; fi; }

# Everything this script changes outside build/ is put back here.
racine=
prefixe=
essai=travonel-essai
groupe_avant=$(getent group travonel || true)
installe_par_nous=false
utilisateur_par_nous=false
nettoyer() {
  local statut=$?
  set +e
  if $installe_par_nous && dpkg-query -W -f='${Status}' travonel 2>/dev/null | grep -q 'installed\|config-files'; then
    apt purge -y travonel >/dev/null
  fi
  if $utilisateur_par_nous; then userdel "$essai" 2>/dev/null; fi
  if [ -z "$groupe_avant" ] && getent group travonel >/dev/null; then
    for f in /usr/bin/travonel /usr/bin/travonel_ident /usr/bin/travonel_acquisition; do
      dpkg-statoverride --list "$f" >/dev/null && dpkg-statoverride --remove "$f"
    done
    groupdel travonel
  fi
  [ -z "$racine" ] || rm -rf "$racine"
  [ -z "$prefixe" ] || rm -rf "$prefixe"
  exit $statut
}
trap nettoyer EXIT

# The real programs are those the package puts in /usr/bin.
mapfile -t programmes < <(dpkg-deb -c "$deb" | sed -nE 's|.* \./usr/bin/([^ ]+)$|\1|p' | grep -vxE 'travonel_labo|travonel_classe')
racine=$(mktemp -d)
attendu=$(mktemp -p "$racine")
obtenu=$(mktemp -p "$racine")

# autoriser-ports on a cmake --install tree: --help and a wrong argument grant
# nothing; a grant gives the group, the mode and the capability; --retirer
# takes them back.
prefixe=$(mktemp -d)
cmake --install build --prefix "$prefixe" >/dev/null
autoriser=$prefixe/share/travonel/autoriser-ports
etat() { for p in "${programmes[@]}"; do stat -c '%U:%G %a' "$prefixe/bin/$p"; getcap "$prefixe/bin/$p"; done; }
avant=$(etat)
aide=$("$autoriser" --help) || echec "autoriser-ports --help: status $?"
grep -q '^Usage' <<<"$aide" || echec "autoriser-ports --help: no usage"
for args in "--frobnicate" "--retirer --frobnicate" "x"; do
  statut=0
  # shellcheck disable=SC2086
  sortie=$("$autoriser" $args 2>&1) || statut=$?
  [ "$statut" -eq 2 ] || echec "autoriser-ports $args: status $statut, expected 2"
  grep -q '^Usage' <<<"$sortie" || echec "autoriser-ports $args: no usage"
done
[ "$(etat)" = "$avant" ] || echec "autoriser-ports granted something on --help or a wrong argument"
[ -n "$groupe_avant" ] || ! getent group travonel >/dev/null || echec "autoriser-ports made the group on a wrong argument"
"$autoriser"
getent group travonel >/dev/null || echec "autoriser-ports: no group travonel"
for p in "${programmes[@]}"; do
  [ "$(stat -c '%U:%G %a' "$prefixe/bin/$p")" = "root:travonel 754" ] || echec "autoriser-ports: $p $(stat -c '%U:%G %a' "$prefixe/bin/$p")"
  [ "$(getcap "$prefixe/bin/$p")" = "$prefixe/bin/$p $(capacites "$p")" ] || echec "autoriser-ports: $p capability"
done
"$autoriser" --retirer
for p in "${programmes[@]}"; do
  [ "$(stat -c '%U:%G %a' "$prefixe/bin/$p")" = "root:root 755" ] || echec "autoriser-ports --retirer: $p"
  [ -z "$(getcap "$prefixe/bin/$p")" ] || echec "autoriser-ports --retirer: $p keeps its capability"
done
if [ -z "$groupe_avant" ]; then groupdel travonel; fi

# The package on this machine.
if dpkg-query -W -f='${Status}' travonel 2>/dev/null | grep -q installed; then
  echec "travonel is already installed here: the package test would replace it"
fi
installe_par_nous=true
apt install -y -q --no-install-recommends "$PWD/$deb"

# Group, overrides, capability, after an install and after a reinstall; an
# override of the administrator's own (0750 on travonel_ident) stands.
verifier() {
  getent group travonel >/dev/null || echec "$1: no group travonel"
  local liste f mode
  liste=$(dpkg-statoverride --list)
  for p in "${programmes[@]}"; do
    f=/usr/bin/$p
    mode=754
    [ "$1" = reinstall ] && [ "$p" = travonel_ident ] && mode=750
    grep -qx "root travonel $mode $f" <<<"$liste" || echec "$1: no statoverride root travonel $mode for $f"
    [ "$(stat -c '%U:%G %a' "$f")" = "root:travonel $mode" ] || echec "$1: $f is $(stat -c '%U:%G %a' "$f")"
    [ "$(getcap "$f")" = "$f $(capacites "$p")" ] || echec "$1: $f capability: $(getcap "$f")"
  done
}
verifier install
dpkg-statoverride --remove /usr/bin/travonel_ident
dpkg-statoverride --add root travonel 0750 /usr/bin/travonel_ident
apt install -y -q --no-install-recommends --reinstall "$PWD/$deb"
verifier reinstall
fichiers=$(dpkg -L travonel)

# A user given the card as the README says, one without it, and root. Through
# a shell that execs the program: setpriv alone would keep root's
# capabilities up to the exec. Where the kernel grants the ports the run
# succeeds; here it may refuse them even with the capability (EPrivilege).
utilisateur_par_nous=true
useradd --system --no-create-home --shell /usr/sbin/nologin "$essai"
adduser --quiet "$essai" travonel
# shellcheck disable=SC2016 # the inner shell expands them
en() { setpriv --reuid="$1" --regid=nogroup --init-groups -- sh -c 'exec "$0" "$@"' "${@:2}"; }
for p in travonel travonel_ident; do
  printf 'ESAO3 (et ESAO4 ?)\r\n' >"$attendu"
  printf 'Exception EPrivilege dans le module %s \xe0 ADRESSE.\nInstruction privil\xe9gi\xe9e.\r\n' "$p" >"$racine/refus"
  for qui in "$essai" root; do
    statut=0
    if [ "$qui" = root ]; then /usr/bin/$p titre >"$obtenu" || statut=$?; else en "$qui" /usr/bin/$p titre >"$obtenu" || statut=$?; fi
    LC_ALL=C sed -i -E '1s/ [0-9A-F]{8}\.$/ ADRESSE./' "$obtenu"
    { [ "$statut" -eq 0 ] && cmp -s "$attendu" "$obtenu"; } || { [ "$statut" -eq 1 ] && cmp -s "$racine/refus" "$obtenu"; } \
      || { od -c "$obtenu" >&2; echec "$p titre as $qui: status $statut"; }
  done
  statut=0
  en nobody /usr/bin/$p titre >"$obtenu" 2>/dev/null || statut=$?
  { [ "$statut" -eq 126 ] && [ ! -s "$obtenu" ]; } || echec "$p as a user outside the group: status $statut, expected 126"
done
if [ -x /usr/bin/travonel_acquisition ]; then
  en "$essai" /usr/bin/travonel_acquisition --help >/dev/null || echec "travonel_acquisition --help in the group"
  statut=0
  en nobody /usr/bin/travonel_acquisition --help >/dev/null 2>&1 || statut=$?
  [ "$statut" -eq 126 ] || echec "travonel_acquisition outside the group: status $statut, expected 126"
  # The real-time priority: a member of the group gets what root gets (the
  # file's cap_sys_nice), as the summary of a refused command line says.
  priorite() { grep -o '"priorite":{[^}]*}' || true; }
  # A refused command line (status 2) still gives its summary, priority included.
  de_root=$({ /usr/bin/travonel_acquisition -f json --inconnue eb0 2>/dev/null || true; } | priorite)
  du_groupe=$({ en "$essai" /usr/bin/travonel_acquisition -f json --inconnue eb0 2>/dev/null || true; } | priorite)
  if [ -z "$de_root" ] || [ "$du_groupe" != "$de_root" ]; then
    echec "travonel_acquisition's priority in the group: ${du_groupe:-none}, root's: ${de_root:-none}"
  fi
fi
# The simulated card, for anyone.
printf '0.512000000000000011\r\n' >"$attendu"
CARTE_SIMULEE=30D=02,30C=00 en nobody /usr/lib/travonel/carte_simulee/travonel ead 1 >"$obtenu" \
  || echec "installed simulated travonel: status $?"
cmp -s "$attendu" "$obtenu" || echec "installed simulated travonel: not the expected line"
# man -L fr finds the French page of every program that has one.
for p in "${programmes[@]}"; do
  if [ -f man/fr/travonel.1 ] && [ "$p" != travonel_acquisition ] || [ -f "man/fr/$p.1" ]; then
    [ "$(man -L fr -w "$p")" = "/usr/share/man/fr/man1/$p.1.gz" ] || echec "man -L fr $p"
  fi
done
# The Python module, byte-compiled by the package's scripts (removal takes
# the compiled files away: checked below).
if [ -d /usr/lib/python3/dist-packages/travonel ] && command -v python3 >/dev/null; then
  en nobody python3 -c 'import travonel' || echec "import travonel"
  if [ -x /usr/bin/travonel_labo ]; then
    [ "$(en nobody /usr/bin/travonel_labo --version)" = "travonel_labo $(dpkg-deb -f "$deb" Version | cut -d- -f1)" ] ||
      echec "travonel_labo --version"
    [ "$(cd / && en nobody env -u TRAVONEL_GRAPHIQUE python3 -c \
        'from travonel.labo.ressources import dossier_graphique; print(dossier_graphique())')" = \
      /usr/share/travonel/labo/graphique ] || echec "the installed module does not find its chart library"
  fi
  if command -v py3compile >/dev/null; then
    compiles=(/usr/lib/python3/dist-packages/travonel/__pycache__/*.pyc)
    [ -f "${compiles[0]}" ] || echec "the Python module was not byte-compiled"
  fi
fi

# The lab's calibrations: a folder everyone reads and only root writes, and
# the installed recorder finds the table of sensors.
[ "$(stat -c '%U %a' /etc/travonel/etalonnages)" = "root 755" ] || echec "/etc/travonel/etalonnages not root's, 0755"
[ -f /usr/share/travonel/capteurs.txt ] || echec "the table of sensors is not installed"

# Removal leaves no file of the package; the group and the overrides stay
# until purge, which leaves only the group.
parti() {
  local f
  while IFS= read -r f; do
    if [ -d "$f" ] && [ ! -L "$f" ]; then
      dpkg -S "$f" >/dev/null 2>&1 || echec "$1: folder $f left"
    elif [ -e "$f" ] || [ -L "$f" ]; then
      echec "$1: $f left"
    fi
  done <<<"$fichiers"
}
apt remove -y -q travonel
parti remove
dpkg-statoverride --list /usr/bin/travonel >/dev/null || echec "remove: the overrides went before purge"
apt purge -y -q travonel
parti purge
! dpkg-query -W travonel >/dev/null 2>&1 || echec "purge: dpkg still knows travonel"
! dpkg-statoverride --list | grep -q '/usr/bin/travonel' || echec "purge: a statoverride is left"
getent group travonel >/dev/null || echec "purge took the group away"
[ ! -e /etc/travonel/etalonnages ] || echec "purge left an empty /etc/travonel/etalonnages"

echo "package $deb: ok"
