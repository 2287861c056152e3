#!/usr/bin/env bash
# The whole-system test: the real travonel and travonel_ident of a build, run
# under Debian's own kernel in a virtual machine whose card ports answer fixed
# bytes and record every byte written to them.
#
#   tests/machine/lancer.sh [BUILD]        (BUILD: the build folder, default build)
#
# Needs qemu-system-x86, linux-image-cloud-amd64, busybox-static, cpio and
# locales (localedef). MACHINE_ACCEL chooses the accelerator (default tcg; kvm
# where nested virtualisation works), MACHINE_NOYAU the kernel (default the newest
# /boot/vmlinuz-*-cloud-amd64). Exit status 0 when every case passes, 2 when
# something it needs is missing.
set -euo pipefail
export LC_ALL=C  # awk and sort: the full stop, byte order

source_dir=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
travail=$build/machine
accel=${MACHINE_ACCEL:-tcg}

manque=()
command -v qemu-system-x86_64 >/dev/null || manque+=(qemu-system-x86)
command -v cpio >/dev/null || manque+=(cpio)
command -v localedef >/dev/null && [ -d /usr/share/i18n/locales ] || manque+=(locales)
# A program runs in the machine only if it needs no dynamic loader.
statique() { [ -x "$1" ] && ! readelf -l "$1" 2>/dev/null | grep -q 'program interpreter'; }
busybox=/bin/busybox
statique "$busybox" || manque+=(busybox-static)
noyau=${MACHINE_NOYAU:-$( (ls /boot/vmlinuz-*-cloud-amd64 2>/dev/null || true) | sort -V | tail -n 1)}
[ -n "$noyau" ] && [ -r "$noyau" ] || manque+=(linux-image-cloud-amd64)
if [ ${#manque[@]} -gt 0 ]; then
  echo "lancer.sh: missing: ${manque[*]} (apt-get install ${manque[*]})" >&2
  exit 2
fi
for f in travonel travonel_ident travonel_acquisition tests/machine_outil; do
  if ! statique "$build/$f"; then
    echo "lancer.sh: $build/$f is missing or not static (a build without sanitizers is needed)" >&2
    exit 2
  fi
done

rm -rf "$travail"
mkdir -p "$travail"/racine/{bin,dev,proc,sys,tmp,cap,home,locales}

# ---------------------------------------------------------------------------
# What the card answers in this boot: one byte per port, every read.
entrees_0_7=0xA5     # 0x304: digital inputs 0-7
conversion_haut=0xFE # 0x30D: only bits 0 and 1 count
conversion_bas=0x34  # 0x30C
lignes=0xB4          # 0x311: the output lines' port as read
connecteur_a=0x1C    # 0x314: sensor code 28 of connector A = digital inputs 8-15
connecteur_b=0x0A    # 0x315: sensor code 10 of connector B
declare -A lecture=([304]=$entrees_0_7 [30D]=$conversion_haut [30C]=$conversion_bas
                    [311]=$lignes [314]=$connecteur_a [315]=$connecteur_b)
ports=(304 308 309 30A 30B 30C 30D 30E 30F 310 311 312 313 314 315 316 317)
# Each port records the bytes written to it in a file of its own, except the
# converter's select port and the output lines' port, which share one record
# so that their order shows: the recorder's start action before its first
# conversion, its end action after the last.
declare -A enregistrement=()
for p in "${ports[@]}"; do enregistrement[$p]=$p; done
enregistrement[309]=309-311 enregistrement[311]=309-311
enregistrements=($(printf '%s\n' "${enregistrement[@]}" | sort -u))

# What the card's rules make of them.
brut=$(( (conversion_haut & 0x03) * 256 + conversion_bas ))
volts=$(awk -v b="$brut" 'BEGIN { printf "%.18g", b / 1000 }')
# The single nearest: between 0.5 and 1 a single has steps of 2^-24.
volts_simple=$(awk -v b="$brut" 'BEGIN { m = int(b / 1000 * 2^24 + 0.5); printf "%.18g", m / 2^24 }')
(( brut >= 500 && brut < 1000 )) || { echo "lancer.sh: choose a raw value in 500..999" >&2; exit 2; }
bit() { echo $(( ($1 >> $2) & 1 )); }
octet() { printf '%02X' $(( $1 & 0xFF )); }
selection() { octet $(( $1 << 5 )); }
# Names of the two sensor codes above (the card's table, Windows-1252).
nom_a='pH-m\xe8tre'
nom_b='teslam\xe8tre'
titre='ESAO3 (et ESAO4 ?)'
echec() { printf 'Exception %s dans le module %s \\xe0 HHHHHHHH.\\n%s.\\r\\n' "$1" "$2" "$3"; }
privilege() { echec EPrivilege "$1" 'Instruction privil\xe9gi\xe9e'; }
conversion() { echec EConvertError "$1" "'$2' n'est pas une valeur en virgule flottante correcte"; }
capacites_nulles='CapInh:0000000000000000\nCapPrm:0000000000000000\nCapEff:0000000000000000\nCapAmb:0000000000000000\n'
# The seventeen writes that configure the card, at the start of every run
# that has the ports.
init_carte="316=00 314=00 316=04 317=00 317=04 30E=00 30C=00 30E=04 30F=00 30D=E0 30F=04
            312=00 310=FF 312=04 313=00 311=00 313=04"
locale_eleve='LOCPATH=/home/eleve/locales LC_ALL=fr_FR.UTF-8'

# The cases: cas USER STATUS STDOUT PORT-WRITES COMMAND...
# STDOUT is a printf format (HHHHHHHH stands for a failure address); PORT-WRITES
# lists PORT=BYTE in order, "init" for the seventeen writes, "-" for none.
qui=() statut=() sortie=() ecritures=() commande=()
cas() {
  qui+=("$1") statut+=("$2") sortie+=("$3") ecritures+=("$4")
  shift 4
  commande+=("$*")
}
# As root: every operation that touches the card.
cas root 0 "$volts\r\n" "init 309=$(selection 1)" travonel ead 1
cas root 0 "$brut\r\n" "init 309=$(selection 4)" travonel ea 4
cas root 0 "$brut\r\n" "init 309=$(selection -1)" travonel ea -1
for e in 0 6 7; do
  cas root 0 "$(bit $entrees_0_7 $e)\r\n" "init" travonel eb $e
done
for e in 8 10 15; do
  cas root 0 "$(bit $connecteur_a $((e - 8)))\r\n" "init" travonel eb $e
done
# Line n is bit 0x01, 0x02, 0x10, 0x20 of 0x311; the other bits as read.
cas root 0 "101\r\n" "init 311=$(octet $(( lignes | 0x02 )))" travonel sb 1 1
cas root 0 "300\r\n" "init 311=$(octet $(( lignes & ~0x20 )))" travonel sb 3 0
cas root 0 "205\r\n" "init 311=$(octet $(( lignes & ~0x10 )))" travonel sb 2 5
# 2.5 V / 0.04 V = 62.5, a tie, to even: 62; 7.5 V: 187.5, to even: 188.
cas root 0 "2.5\r\n" "init 310=$(octet 62)" travonel sad 0 2.5
cas root 0 "7.5\r\n" "init 310=$(octet 188)" travonel sad 0 7.5
cas root 0 "$volts_simple\r\n" "init 309=$(selection 2)" travonel stdeas 2
cas root 0 "Connecteur A, voie 0\r\n" "init" travonel nead 0
cas root 0 "$nom_a voie0\r\n" "init" travonel_ident nead 0
cas root 0 "$nom_b voie1\r\n" "init" travonel_ident nead 3
cas root 1 "$(conversion travonel abc)" "init" travonel ea abc
cas root 0 "$titre\r\n" "init" travonel titre
cas root 0 "${volts/./,}\r\n" "init 309=$(selection 1)" "$locale_eleve" travonel ead 1
# A user without the capability: refused at the first access, nothing written.
cas eleve 1 "$(privilege travonel)" "-" travonel ead 1
cas eleve 1 "$(privilege travonel_ident)" "-" travonel_ident nead 0
# The same user, the copies with cap_sys_rawio+ep.
cas eleve 0 "$volts\r\n" "init 309=$(selection 1)" /cap/travonel ead 1
cas eleve 0 "$nom_b voie1\r\n" "init" /cap/travonel_ident nead 3
cas eleve 0 "1\r\n" "init 311=$(octet $(( lignes | 0x01 )))" /cap/travonel sb 0 1
# The user's own locale is not read by a program that runs with a capability
# (the C library ignores LOCPATH then): the full stop stays.
cas eleve 0 "$volts\r\n" "init 309=$(selection 1)" "$locale_eleve" /cap/travonel ead 1
# While it holds the ports (blocked in its result write), no capability left.
cas root 0 "$capacites_nulles$volts\r\n" "init 309=$(selection 1)" \
  tube_plein capacites outil comme 1000 /cap/travonel ead 1
# A fault that is not a port instruction's, after the port accesses: the
# default action, no failure text.
cas root 139 "" "init 309=$(selection 1)" tube_plein tuer_segv travonel ead 1
# The program's file replaced while it runs: the module is still its name.
cas root 1 "$(conversion travonel abc)" "init" \
  "cp /bin/travonel /tmp/travonel && outil remplace /tmp/travonel ea abc"

# The recorder, real build: a short series between a start and an end action,
# as root and as a member of the card's group on the copy that the package's
# owner, mode and capability make; not for another user. Its rows without
# their times (bits 0-1 of 0x30D and 0x30C: raw $brut; eb0: bit 0 of 0x304).
serie_lue="ead1 (V),eb0\\n"
for _ in 1 2 3; do serie_lue+="$(awk -v b="$brut" 'BEGIN { printf "%g", b / 1000 }'),$(bit $entrees_0_7 0)\\n"; done
serie_lue+="travonel_acquisition : 3 mesures\\n"
serie_lue+="travonel_acquisition : actions au temps z\\xc3\\xa9ro : sb0=1 \\xc3\\xa0 T s\\n"
serie_lue+="travonel_acquisition : actions de fin : sb0=0 \\xc3\\xa0 T s\\n"
ecritures_serie="init 311=$(octet $(( lignes | 0x01 ))) 309=$(selection 1) 309=$(selection 1) 309=$(selection 1) \
311=$(octet $(( lignes & ~0x01 )))"
cas root 0 "$serie_lue" "$ecritures_serie" \
  serie travonel_acquisition -p 100ms -n 3 -a sb0=1 --fin sb0=0 ead1 eb0
cas membre 0 "$serie_lue" "$ecritures_serie" \
  serie /cap/travonel_acquisition -p 100ms -n 3 -a sb0=1 --fin sb0=0 ead1 eb0
cas eleve 126 "/bin/sh: /cap/travonel_acquisition: Permission denied\\n" "-" serie /cap/travonel_acquisition -p 100ms -n 3 -a sb0=1 --fin sb0=0 ead1 eb0
# Photogate timing on ports that never change: the header, no row, the
# summary; the card set up, then only reads.
cas root 0 "entree,etat,incertitude (s)\\ntravonel_acquisition : 0 front\\n" "init" \
  serie travonel_acquisition --chrono -d 50ms eb0 eb9

# ---------------------------------------------------------------------------
racine=$travail/racine
cp "$busybox" "$racine/bin/busybox"
cp "$build/travonel" "$build/travonel_ident" "$build/travonel_acquisition" "$racine/bin/"
cp "$build/tests/machine_outil" "$racine/bin/outil"
cp "$source_dir/init" "$racine/init"
cp "$source_dir/fonctions" "$racine/fonctions"
chmod 0755 "$racine/init" "$racine/bin/"*
for i in "${!commande[@]}"; do
  printf '%s|%s|%s\n' "$((i + 1))" "${qui[$i]}" "${commande[$i]}"
done > "$racine/cas"
# A comma locale: only its LC_NUMERIC is needed.
localedef -i fr_FR -f UTF-8 "$travail/fr_FR.UTF-8" >/dev/null 2>&1 || true
[ -f "$travail/fr_FR.UTF-8/LC_NUMERIC" ] || { echo "lancer.sh: localedef made no fr_FR.UTF-8" >&2; exit 2; }
mkdir -p "$racine/locales/fr_FR.UTF-8"
cp "$travail/fr_FR.UTF-8/LC_NUMERIC" "$racine/locales/fr_FR.UTF-8/"
(cd "$racine" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) > "$travail/initramfs.cpio"

peripheriques=()
# A shared record is a multiplexed character device: each port's bytes go to
# the one file in the order the program wrote them.
for e in "${enregistrements[@]}"; do
  peripheriques+=(-chardev "file,id=e$e,path=$travail/port-$e,mux=on")
done
for p in "${ports[@]}"; do
  peripheriques+=(-device "isa-debugcon,iobase=0x$p,chardev=e${enregistrement[$p]},readback=$(( ${lecture[$p]:-0} ))")
done
debut=$(date +%s.%N)
timeout 300 qemu-system-x86_64 -accel "$accel" -m 256 -nodefaults -no-user-config -nographic \
  -no-reboot -serial "file:$travail/console" -kernel "$noyau" -initrd "$travail/initramfs.cpio" \
  -append "console=ttyS0 quiet panic=-1" "${peripheriques[@]}" </dev/null || true
duree=$(awk -v a="$debut" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')

# ---------------------------------------------------------------------------
echecs=0
hex() { od -An -tx1 -v | tr -s ' \n' ' ' | sed 's/ $//'; }
# A failure address is 8 upper-case hexadecimal digits between " à " and ".\n".
sans_adresse() { sed -E 's/ 20 e0 20( 3[0-9]| 4[1-6]){8} 2e 0a/ 20 e0 20 48 48 48 48 48 48 48 48 2e 0a/'; }
tr -d '\r' < "$travail/console" | LC_ALL=C sed 's/^.*\(CAS \)/\1/' > "$travail/console.txt"
if ! grep -aq '^FIN$' "$travail/console.txt"; then
  echo "ECHEC: the machine did not run to the end; console:" >&2
  tail -n 40 "$travail/console.txt" >&2
  exit 1
fi
if grep -aE '^(ERREURS|MACHINE) ' "$travail/console.txt" >&2; then
  echecs=$((echecs + 1))
fi
for i in "${!commande[@]}"; do
  n=$((i + 1))
  ligne=$(grep -a "^CAS $n " "$travail/console.txt" || true)
  read -r _ _ st obtenu_hex <<< "$ligne" || true
  obtenu=$(sed 's/../ &/g' <<< "${obtenu_hex:-}" | sans_adresse)
  attendu=$(printf -- "${sortie[$i]}" | hex)
  if [ "${st:-}" = "${statut[$i]}" ] && [ "$obtenu" = "$attendu" ]; then
    echo "ok   $n ${qui[$i]}: ${commande[$i]}"
  else
    echo "ECHEC $n ${qui[$i]}: ${commande[$i]}"
    echo "      status ${st:-none}, expected ${statut[$i]}"
    echo "      stdout   [$obtenu]"
    echo "      expected [$attendu]"
    echecs=$((echecs + 1))
  fi
done

# Every byte written to each record, in order, over all the cases.
declare -A attendu_port
for i in "${!ecritures[@]}"; do
  for e in ${ecritures[$i]/init/$init_carte}; do
    [ "$e" = - ] && continue
    attendu_port[${enregistrement[${e%=*}]}]+=" $(tr 'A-F' 'a-f' <<< "${e#*=}")"
  done
done
for p in "${enregistrements[@]}"; do
  obtenu=$(hex < "$travail/port-$p")
  attendu=${attendu_port[$p]:-}
  if [ "$obtenu" = "$attendu" ]; then
    echo "ok   port 0x$p: $(wc -w <<< "$obtenu") bytes written"
  else
    echo "ECHEC port 0x$p"
    echo "      written  [$obtenu]"
    echo "      expected [$attendu]"
    echecs=$((echecs + 1))
  fi
done

echo "${#commande[@]} cases, ${#ports[@]} ports, machine ${duree} s ($accel, $(basename "$noyau"))"
if [ $echecs -gt 0 ]; then
  echo "$echecs failures; console in $travail/console" >&2
  exit 1
fi
