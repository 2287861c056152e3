#!/usr/bin/env bash
# CI, no root needed: from the existing build in build/, checks the hardening
# of the real programs, builds the Debian package, checks its contents and
# metadata and runs lintian on it; unpacks it and checks what a user gets (the
# programs refusing without the port capability, clean manual pages, the
# completion). The package is left in build/ for .ci/paquet_installer.sh.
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

racine=
nettoyer() {
  local statut=$?
  [ -z "$racine" ] || rm -rf "$racine"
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
mapfile -t programmes < <(sed -nE 's|.* \./usr/bin/([^ ]+)$|\1|p' <<<"$contenu" | grep -vxE 'travonel_labo|travonel_classe')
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
# Control-flow protection: indirect branch targets marked in the project's code.
grep -q endbr64 <<<"$(objdump -d build/libtravonel_driver.a)" \
  || echec "the project's code is built without -fcf-protection"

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
for chemin in ./usr/share/travonel/capteurs.txt ./usr/share/doc/travonel/copyright ./usr/share/doc/travonel/changelog.Debian.gz \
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
if [ -f python/travonel/classe/__main__.py ]; then
  for chemin in ./usr/bin/travonel_classe ./usr/share/man/man1/travonel_classe.1.gz \
      ./usr/share/man/fr/man1/travonel_classe.1.gz ./usr/lib/python3/dist-packages/travonel/classe/page/index.html \
      ./usr/lib/python3/dist-packages/travonel/classe/page/classe.js \
      ./usr/share/bash-completion/completions/travonel_classe; do
    present "$chemin" || echec "$chemin missing from the package"
  done
  grep -q '^-rwxr-xr-x root/root .* \./usr/bin/travonel_classe$' <<<"$contenu" || echec "travonel_classe not executable"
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

echo "package $deb: ok"
