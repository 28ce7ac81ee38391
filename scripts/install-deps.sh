#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks
# need and that are not installed yet. Quick and silent when everything is
# present.
set -euo pipefail

packages=(
  cmake make g++ pkg-config python3
  libyaml-dev libutf8proc-dev
  libgtest-dev libbenchmark-dev libyaml-cpp-dev time
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
