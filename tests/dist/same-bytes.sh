#!/usr/bin/env bash
# Makes the release zip twice, each time from a clean Windows build (the exe
# and LibYAML and utf8proc for it built anew), and fails unless the two zips
# are the same bytes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
first=$(mktemp -d)
trap 'rm -rf "$first"' EXIT

clean_dist() {
  rm -rf build/windows build/windows-deps build/dist
  make --no-print-directory dist
}

clean_dist
cp build/dist/*.zip "$first/"
clean_dist
zip_name=$(basename "$first"/*.zip)
if cmp "$first/$zip_name" "build/dist/$zip_name"; then
  echo "dist-check: two clean builds gave the same $zip_name" \
       "($(stat -c %s "build/dist/$zip_name") bytes," \
       "sha256 $(sha256sum "build/dist/$zip_name" | cut -c1-64))"
else
  echo "dist-check: two clean builds gave different zips" >&2
  exit 1
fi
