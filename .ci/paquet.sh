#!/usr/bin/env bash
# CI: the Debian package checked without root, then, as root, the
# installation cycle on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/paquet_verifier.sh
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: autoriser-ports and the installation not tried"
  exit 0
fi
bash .ci/paquet_installer.sh
