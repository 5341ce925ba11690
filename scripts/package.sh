#!/usr/bin/env bash
# Installs what is missing, builds the adapter alone (Release) and makes its Debian package in
# build-release: pellam_<version>_<arch>.deb, installing /usr/bin/pellam. With --check it then
# unpacks the package into a scratch root and asks the installed binary for its interface.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
cmake --preset release >/dev/null
cmake --build build-release -j "$(nproc)" --target pellam
(cd build-release && cpack -G DEB >/dev/null)
package=$(ls build-release/pellam_*.deb)
echo "package: $package"
[[ ${1:-} == --check ]] || exit 0

depends=$(dpkg-deb --field "$package" Depends)
echo "depends: $depends"
[[ $depends == *libcurl4* ]] || { echo "package: no libcurl4 among its dependencies" >&2; exit 1; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$package" "$root"
answer=$("$root/usr/bin/pellam" --tarvex-interface)
[[ $answer == 1 ]] || { echo "package: the installed pellam answered '$answer'" >&2; exit 1; }
echo "package: 1 passed, 0 failed (installed /usr/bin/pellam answers the interface query)"
