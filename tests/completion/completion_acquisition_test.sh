#!/usr/bin/env bash
# Sources the travonel_acquisition completion given as $1 and checks what it
# offers after a few command lines; with the program as $2, that it offers
# exactly the options its --help lists.
set -euo pipefail
# shellcheck source=/dev/null
source "$1"
compopt() { :; }  # only meaningful inside a real completion

echec=0
# Completes the words given, the cursor at the end of the last one.
attendre()
{
    local attendu=$1
    shift
    COMP_WORDS=(travonel_acquisition "$@"); COMP_CWORD=$#
    COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _travonel_acquisition travonel_acquisition "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    local obtenu
    obtenu=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ')
    attendu=$(tr -s ' ' '\n' <<<"$attendu" | sed '/^$/d' | sort | tr '\n' ' ')
    if [ "$obtenu" != "$attendu" ]; then
        echo "FAIL: 'travonel_acquisition $*' offers: $obtenu; expected: $attendu"
        echec=1
    fi
}

attendre "ead0 ead1 ead2 ead3 ead4 ead5 ead6 ead7" ead
attendre "eb1 eb10 eb11 eb12 eb13 eb14 eb15" -p 10ms eb1
attendre "--periode" --per
attendre "-p --periode -n --nombre -d --duree -o --sortie -f --format -c --capteurs --etalonnage -e --echelle -h --help -V --version
    --tampon --decimal -N --nom -t --declencheur --avant --attente -a --action --fin --chrono --resolution --attente-front --relire" -
attendre "point virgule" --decimal ""
attendre "" --tampon ""
attendre "ead0= ead1= ead2= ead3=" --etalonnage ead
dossier=$(mktemp -d)
trap 'rm -rf "$dossier"' EXIT
touch "$dossier/thermometre.txt"
attendre "ead2=$dossier/thermometre.txt" --etalonnage "ead2=$dossier/ther"
attendre "ead2=" eb0 --nom ead2
attendre "ead2:montant ead2:descendant" -t ead2:
attendre "eb3:descendant" --declencheur eb3:d
attendre "sb0= sb1= sb2= sb3=" -a sb
attendre "sad0= sa0=" --fin sa
attendre "" --avant ""
attendre "csv json" -f ""
attendre "json" --format j
attendre "ead1:" -e ead1
attendre "ea2:" --echelle ea2
attendre "" -p 1
attendre "" -n ""
if [ $# -ge 2 ]; then
    # Every option of --help, short and long, as the table writes them:
    # "  -p, --periode DUREE" or "      --avant N".
    aide=$("$2" --help | sed -nE 's/^ {2,6}(-[A-Za-z], )?(--[a-z][a-z-]*).*/\1\2/p' | tr -d ',' | tr '\n' ' ')
    if [ -z "$aide" ]; then
        echo "FAIL: no option found in $2 --help"
        echec=1
    fi
    # shellcheck disable=SC2086
    attendre "$aide" -
fi
exit $echec
