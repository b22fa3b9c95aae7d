#!/usr/bin/env bash
# Builds the .deb from a build folder and checks what it holds.
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/parcelo_*.deb)
contents=$(dpkg-deb -c "$deb")
grep -q '\./usr/bin/parcelo$' <<<"$contents" || { echo "no /usr/bin/parcelo in $deb"; echo "$contents"; exit 1; }
grep -q '\./usr/share/man/man1/parcelo\.1\.gz$' <<<"$contents" || { echo "no man page in $deb"; echo "$contents"; exit 1; }
for f in lib/systemd/system/parcelo.service lib/systemd/system/parcelo.timer \
         lib/systemd/system/parcelo@.service lib/systemd/system/parcelo@.timer \
         lib/sysusers.d/parcelo.conf share/doc/parcelo/examples/instance.json; do
  grep -q "\./usr/$f\$" <<<"$contents" || { echo "no /usr/$f in $deb"; echo "$contents"; exit 1; }
done
dpkg-deb -I "$deb" postinst | grep -q 'systemd-sysusers parcelo.conf' ||
  { echo "the package does not create the parcelo user"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libssl3 libre2 libfmt9 libc6 libcurl4; do
  grep -q "$lib" <<<"$depends" || { echo "Depends lacks $lib: $depends"; exit 1; }
done
echo "ok: $(basename "$deb") holds the program, the man page, the units and the user; Depends: $depends"
