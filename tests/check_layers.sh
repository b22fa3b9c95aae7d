#!/usr/bin/env bash
# Preprocesses a one-line file with the include paths a layer builds with:
# a header of the layer itself must be found, one of a layer above must not.
# Usage: check_layers.sh COMPILER "DIR;DIR;..." (net's include paths).
set -euo pipefail
cxx=$1
IFS=';' read -r -a dirs <<<"$2"
flags=()
for d in "${dirs[@]}"; do flags+=("-I$d"); done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
preprocess() {
  printf '#include "%s"\n' "$1" >"$dir/probe.cc"
  "$cxx" -std=c++20 -E "${flags[@]}" "$dir/probe.cc" -o /dev/null 2>"$dir/err"
}
if ! preprocess net/connection.h; then
  echo "net cannot include its own header:"; cat "$dir/err"; exit 1
fi
if preprocess smtp/session.h; then
  echo "net can include smtp/session.h: the layers are not enforced"; exit 1
fi
if ! grep -q 'smtp/session.h: No such file' "$dir/err"; then
  echo "unexpected failure:"; cat "$dir/err"; exit 1
fi
echo "ok: net sees its own layer and not smtp"
