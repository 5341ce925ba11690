#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds the adapter alone (Release) and makes its Debian package in
# build-release: pellam_<version>_<arch>.deb, installing /usr/bin/pellam, its manual page and its
# documents. With --check it then runs Debian's package checker (lintian: any error or warning
# fails) and the manual page checker (mandoc), checks that the package holds its documents,
# unpacks it into a scratch root, checks the binary's hardening (hardening-check) and asks the
# installed binary for its interface.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
cmake --preset release >/dev/null
cmake --build build-release -j "$(nproc)" --target pellam
(cd build-release && cpack -G DEB >/dev/null)
package=$(ls build-release/pellam_*.deb)
echo "package: $package"
[[ ${1:-} == --check ]] || exit 0

lintian --allow-root --fail-on error,warning "$package"
mandoc -T lint -W warning build-release/doc/pellam.1
contents=$(dpkg-deb --contents "$package")
for file in usr/share/man/man1/pellam.1.gz usr/share/doc/pellam/copyright \
    usr/share/doc/pellam/changelog.gz usr/share/doc/pellam/examples/corpus.toml; do
  [[ $contents == *"./$file"* ]] || { echo "package: no $file" >&2; exit 1; }
done

# The binary carries the hardening Debian builds its own packages with. hardening-check cannot
# always see stack clash and control-flow protection (every linked object must carry the mark),
# so those two are built in but not required of its report.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$package" "$root"
report=$(hardening-check "$root/usr/bin/pellam" || true)  # its status counts every line
echo "$report"
for protection in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
    "Read-only relocations" "Immediate binding"; do
  grep -q "^ $protection: yes" <<<"$report" || { echo "package: $protection is not yes" >&2; exit 1; }
done
if readelf -S "$root/usr/bin/pellam" | grep -q '\.comment'; then
  echo "package: the binary keeps its .comment section" >&2; exit 1
fi

depends=$(dpkg-deb --field "$package" Depends)
echo "depends: $depends"
[[ $depends == *libcurl4* ]] || { echo "package: no libcurl4 among its dependencies" >&2; exit 1; }
answer=$("$root/usr/bin/pellam" --tarvex-interface)
[[ $answer == 1 ]] || { echo "package: the installed pellam answered '$answer'" >&2; exit 1; }
echo "package: passed (lintian and mandoc clean, documents present, binary hardened, installed /usr/bin/pellam answers the interface query)"
