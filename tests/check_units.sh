#!/usr/bin/env bash
# Checks the systemd units with systemd-analyze verify: the single-folder
# unit and an instance of the per-folder template, each with its timer,
# started as the built program. Any complaint fails the check.
set -euo pipefail
src=$1
bin=$2
if ! command -v systemd-analyze >/dev/null; then
  # scripts/install-deps installs it when run as root.
  echo "skipped: systemd-analyze is not installed (package systemd)"
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for unit in parcelo.service parcelo.timer parcelo@.service parcelo@.timer; do
  sed "s#^ExecStart=parcelo #ExecStart=$bin #" "$src/contrib/$unit" >"$dir/${unit/@./@demo.}"
done
out=$(systemd-analyze verify --man=no "$dir"/* 2>&1) || true
if [ -n "$out" ]; then
  echo "$out"
  exit 1
fi
echo "ok: the units verify"
