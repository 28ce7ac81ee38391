#!/usr/bin/env bash
# Fails, naming each file, when a C or C++ file that git tracks differs from
# what clang-format makes of it (the style in .clang-format). `clang-format -i
# FILE` formats one in place.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
status=0
for file in "${files[@]}"; do
  if ! clang-format --style=file "$file" | cmp -s - "$file"; then
    echo "not formatted: $file (clang-format -i $file)"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "format: ${#files[@]} files as clang-format makes them"
exit "$status"
