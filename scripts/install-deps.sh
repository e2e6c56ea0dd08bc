#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Idempotent: does
# nothing (and prints nothing) when every package is already present.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git ccache
  libfmt-dev libsimdjson-dev libre2-dev libcurl4-openssl-dev libssl-dev zlib1g-dev
  libgoogle-perftools-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev ca-certificates
  google-perftools clang-14 libclang-rt-14-dev
  microsocks dante-server tinyproxy
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
