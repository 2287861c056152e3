#!/usr/bin/env bash
# CI: from the existing build in build/, checks the hardening of the real
# programs, builds the Debian package, checks its contents and metadata and
# runs lintian on it; unpacks it and checks what a user gets (the programs
# refusing without the port capability, clean manual pages, the completion);
# tries autoriser-ports on a cmake --install tree. As root, then installs the
# package on this machine and checks the card access by group through an
# install, a reinstall, a removal and a purge, and puts the machine back as it
# was, whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/CMakeCache.txt ] || { echo "no build in build/: run the main build first" >&2; exit 1; }

# apt-get may be shared with other jobs on this machine.
apt() { flock /tmp/apt.lock env DEBIAN_FRONTEND=noninteractive apt-get "$@"; }

manque=()
command -v cpack >/dev/null || manque+=(cmake)
command -v dpkg-shlibdeps >/dev/null || manque+=(dpkg-dev)
command -v file >/dev/null || manque+=(file)
command -v man >/dev/null || manque+=(man-db)
command -v groff >/dev/null || manque+=(groff-base)
command -v setpriv >/dev/null || manque+=(util-linux)
command -v setcap >/dev/null || manque+=(libcap2-bin)
command -v readelf >/dev/null || manque+=(binutils)
command -v lintian >/dev/null || manque+=(lintian)
command -v adduser >/dev/null || manque+=(adduser)
if [ ${#manque[@]} -gt 0 ]; then
  apt update
  apt install -y "${manque[@]}"
fi

echec() { echo "FAIL: $*" >&2; exit 1; }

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

rm -f build/travonel_*.deb
(cd build && cpack -G DEB)
paquets=(build/travonel_*_amd64.deb)
if [ ${#paquets[@]} -ne 1 ] || [ ! -f "${paquets[0]}" ]; then echec "expected one travonel_*_amd64.deb"; fi
deb=${paquets[0]}

# Contents: the real programs and nothing else in bin, the simulated ones,
# the gzipped pages in both languages, the completion for every name, the
# documentation and the overrides; autoriser-ports is for cmake --install only.
contenu=$(dpkg-deb -c "$deb")
echo "$contenu"
# The real programs are those the package puts in /usr/bin.
# travonel_labo is a launcher of the Python module, checked apart.
mapfile -t programmes < <(sed -nE 's|.* \./usr/bin/([^ ]+)$|\1|p' <<<"$contenu" | grep -vx travonel_labo)
echo "programs: ${programmes[*]}"
for p in "${programmes[@]}"; do
  [[ " travonel travonel_ident travonel_acquisition " == *" $p "* ]] || echec "unexpected /usr/bin/$p"
done
for p in travonel travonel_ident travonel_acquisition; do
  [[ " ${programmes[*]} " == *" $p "* ]] || echec "$p missing from /usr/bin"
done

# Hardening of the programs as built (unstripped): static PIE, full RELRO,
# immediate binding, stack protector, for the real and the simulated ones.
for f in "${programmes[@]/#/build/}" "${programmes[@]/#/build/carte_simulee/}"; do
  [ -x "$f" ] || echec "$f: not built"
  grep -qE '^ *Type: *DYN' <<<"$(readelf -hW "$f")" || echec "$f: not a position-independent executable"
  grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$(readelf -dW "$f")" || echec "$f: no BIND_NOW"
  segments=$(readelf -lW "$f")
  grep -q GNU_RELRO <<<"$segments" || echec "$f: no GNU_RELRO segment"
  ! grep -q INTERP <<<"$segments" || echec "$f: has an interpreter, not static"
  grep -q ' __stack_chk_fail$' <<<"$(nm "$f")" || echec "$f: no stack protector"
done
# The stack protector in the project's own code, not only in the C library's.
grep -q ' U __stack_chk_fail$' <<<"$(nm -A build/libtravonel_front.a build/libtravonel_driver.a)" \
  || echec "the project's code is built without the stack protector"

present() { grep -qE " ${1//./\\.}( |$)" <<<"$contenu"; }
for p in "${programmes[@]}"; do
  for chemin in ./usr/bin/$p ./usr/lib/travonel/carte_simulee/$p ./usr/share/man/man1/$p.1.gz \
      ./usr/share/bash-completion/completions/$p; do
    present "$chemin" || echec "$chemin missing from the package"
  done
  if [ -f man/fr/travonel.1 ] && [ "$p" != travonel_acquisition ] || [ -f "man/fr/$p.1" ]; then
    present "./usr/share/man/fr/man1/$p.1.gz" || echec "French page of $p missing"
  fi
done
for chemin in ./usr/share/doc/travonel/copyright ./usr/share/doc/travonel/changelog.Debian.gz \
    ./usr/share/doc/travonel/README.md.gz ./usr/share/lintian/overrides/travonel; do
  present "$chemin" || echec "$chemin missing from the package"
done
if [ -f python/travonel/labo/__main__.py ]; then
  for chemin in ./usr/bin/travonel_labo ./usr/share/man/man1/travonel_labo.1.gz \
      ./usr/share/man/fr/man1/travonel_labo.1.gz ./usr/share/bash-completion/completions/travonel_labo \
      ./usr/lib/python3/dist-packages/travonel/labo/__main__.py; do
    present "$chemin" || echec "$chemin missing from the package"
  done
  grep -q '^-rwxr-xr-x root/root .* \./usr/bin/travonel_labo$' <<<"$contenu" || echec "travonel_labo not executable"
  # The page and its chart library, fetched at build time, never at run time.
  for chemin in ./usr/lib/python3/dist-packages/travonel/labo/page/index.html \
      ./usr/lib/python3/dist-packages/travonel/labo/page/labo.js \
      ./usr/share/travonel/labo/graphique/uPlot.iife.min.js ./usr/share/travonel/labo/graphique/uPlot.min.css \
      ./usr/share/travonel/labo/graphique/LICENSE; do
    present "$chemin" || echec "$chemin missing from the package"
  done
  ! grep -q 'node_modules\|package-lock\.json' <<<"$contenu" || echec "npm's files are in the package"
fi
! grep -q autoriser-ports <<<"$contenu" || echec "autoriser-ports is in the package"
! grep -q '__pycache__\|\.pyc$' <<<"$contenu" || echec "byte-compiled Python in the package"
grep -q '^-rwxr-xr-x root/root .* \./usr/bin/travonel$' <<<"$contenu" || echec "travonel not an executable owned by root"

# Metadata.
dpkg-deb -I "$deb"
champ() { dpkg-deb -f "$deb" "$1"; }
[ "$(champ Package)" = travonel ] || echec "Package"
[ "$(champ Architecture)" = amd64 ] || echec "Architecture"
[ "$(champ Section)" = science ] || echec "Section"
[[ "$(champ Version)" == *-* ]] || echec "Version without a Debian revision"
[[ "$(champ Maintainer)" =~ ^[^\<]+\ \<[^@\ ]+@[^@\ ]+\.[^@\ ]+\>$ ]] || echec "Maintainer: $(champ Maintainer)"
[ -n "$(champ Description)" ] || echec "Description"
[[ ", $(champ Recommends)," == *", bash-completion,"* ]] || echec "Recommends: $(champ Recommends)"
if [ -f python/travonel/labo/__main__.py ]; then
  for d in python3-aiohttp python3-qrcode; do
    [[ ", $(champ Recommends)," == *", $d,"* ]] || echec "Recommends lacks $d: $(champ Recommends)"
  done
fi
for d in adduser libcap2-bin; do
  [[ ", $(champ Depends)," == *", $d,"* ]] || echec "Depends lacks $d: $(champ Depends)"
done
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -tv)
for s in postinst prerm postrm; do
  grep -qE "^-rwxr-xr-x root/root .* \./$s$" <<<"$scripts" || echec "maintainer script $s missing"
done

racine=$(mktemp -d)
dpkg -x "$deb" "$racine"

# Dependencies computed from the programs: none for static ones, the C
# library for dynamic ones; static ones name their libraries' sources.
if file -L "$racine/usr/bin/travonel" | grep -q 'dynamically linked'; then
  [[ "$(champ Depends)" == *libc6* ]] || echec "dynamic programs but no libc6 in Depends"
else
  [[ "$(champ Depends)" != *libc6* ]] || echec "static programs but Depends: $(champ Depends)"
  [[ "$(champ Built-Using)" =~ ^glibc\ \(=\ [^\)]+\),\ gcc-[0-9]+\ \(=\ [^\)]+\)$ ]] \
    || echec "Built-Using: $(champ Built-Using)"
fi

# lintian: no error, no warning (overrides carry their reason).
lintian --fail-on error,warning "$deb" || echec "lintian"

# Without cap_sys_rawio, even as root, every run ends with "EPrivilege" and
# status 1, whatever the command line and whatever the kernel allows.
attendu=$(mktemp -p "$racine")
obtenu=$(mktemp -p "$racine")
for p in travonel travonel_ident; do
  printf 'Exception EPrivilege dans le module %s \xe0 ADRESSE.\nInstruction privil\xe9gi\xe9e.\r\n' "$p" >"$attendu"
  for args in "" "ea 1" "titre"; do
    statut=0
    # shellcheck disable=SC2086
    setpriv --bounding-set=-sys_rawio --inh-caps=-all -- "$racine/usr/bin/$p" $args >"$obtenu" || statut=$?
    [ "$statut" -eq 1 ] || echec "$p $args: status $statut, expected 1"
    LC_ALL=C sed -i -E '1s/ [0-9A-F]{8}\.$/ ADRESSE./' "$obtenu"
    cmp -s "$attendu" "$obtenu" || { od -c "$obtenu" >&2; echec "$p $args: not the EPrivilege text"; }
  done
done

# Manual pages, both languages: gzipped, titled, no warning from groff or man.
for f in "$racine"/usr/share/man/man1/*.1.gz "$racine"/usr/share/man/*/man1/*.1.gz; do
  [ -f "$f" ] || continue
  page=$(basename "$f" .1.gz)
  gzip -t "$f" || echec "$f is not gzip"
  grep -m1 '^\.TH' <<<"$(zcat "$f")" | grep -q "^\.TH ${page^^} 1 " || echec "$f: wrong title"
  avert=$(zcat "$f" | LC_ALL=C.UTF-8 groff -k -t -ww -man -z 2>&1) || echec "groff failed on $f"
  [ -z "$avert" ] || echec "groff warnings on $f: $avert"
  avert=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$f" 2>&1 >/dev/null) || echec "man failed on $f"
  [ -z "$avert" ] || echec "man warnings on $f: $avert"
done

# The installed completion, through both names.
bash tests/completion/completion_test.sh "$racine/usr/share/bash-completion/completions/travonel_ident"

if [ "$(id -u)" -ne 0 ]; then
  echo "package $deb: ok (not root: autoriser-ports and the installation not tried)"
  exit 0
fi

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
  [ "$(getcap "$prefixe/bin/$p")" = "$prefixe/bin/$p cap_sys_rawio=ep" ] || echec "autoriser-ports: $p capability"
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
    [ "$(getcap "$f")" = "$f cap_sys_rawio=ep" ] || echec "$1: $f capability: $(getcap "$f")"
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
    [ "$(en nobody /usr/bin/travonel_labo --version)" = "travonel_labo $(champ Version | cut -d- -f1)" ] ||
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

echo "package $deb: ok"
