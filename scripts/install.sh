#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs every Debian package that building, testing, benchmarking and the demonstration need.
# Idempotent: asks apt only for what is missing, and runs `apt-get update` only then.
set -euo pipefail

packages=(
  g++ cmake make pkg-config git python3 ca-certificates
  libtomlplusplus-dev nlohmann-json3-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev libsodium-dev libcpp-httplib-dev libsimdjson-dev
  tinyproxy openssl procps dpkg-dev file gzip lintian mandoc devscripts binutils
  clang-19 libclang-rt-19-dev
)

# The benchmarks also serve pages with nginx, as real sites do: `install.sh bench`.
if [[ ${1:-} == bench ]]; then packages+=(nginx-light pmccabe); fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
