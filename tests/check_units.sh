#!/usr/bin/env bash
# Checks the systemd units with systemd-analyze verify: the single-folder
# unit and an instance of the per-folder template, each with its timer,
# started as the built program. Any complaint fails the check.
set -euo pipefail
src=$1
bin=$2
if ! command -v systemd-analyze >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: systemd-analyze is not installed, and only root may install it"
    exit 77
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    systemd >/dev/null || { apt-get update -qq && \
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    systemd >/dev/null; }
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for unit in parcelo.service parcelo.timer parcelo@.service parcelo@.timer; do
  sed "s#/usr/bin/parcelo#$bin#" "$src/contrib/$unit" >"$dir/${unit/@./@demo.}"
done
out=$(systemd-analyze verify --man=no "$dir"/* 2>&1) || true
if [ -n "$out" ]; then
  echo "$out"
  exit 1
fi
echo "ok: the units verify"
