#!/usr/bin/env bash
# Makes the self-contained install of the program: a relocatable folder and its
# archive, which is also the update package the program installs on itself.
#   scripts/bundle.sh PROGRAM VERSION OUT_DIR
# gives OUT_DIR/varnisk-hub/ (bin/varnisk-hub and the marker varnisk-bundle.json)
# and OUT_DIR/varnisk-hub-VERSION-linux-ARCH.tar.gz. With VARNISK_SIGNING_KEY set to
# a minisign secret key file, the archive is also signed for that version
# (".minisig"; the manifest carries its Base64 text). Keys never live in the repository.
set -euo pipefail
program=$1 version=$2 out=$3
arch=$(uname -m)
folder="$out/varnisk-hub"
archive="$out/varnisk-hub-$version-linux-$arch.tar.gz"

rm -rf "$folder"
mkdir -p "$folder/bin"
install -m 0755 "$program" "$folder/bin/varnisk-hub"
printf '{"bundle":"tar.gz"}\n' > "$folder/varnisk-bundle.json"
chmod 0644 "$folder/varnisk-bundle.json"

# ustar, numeric owners, sorted names: the program's own unpacker reads exactly this form.
tar --format=ustar --owner=0 --group=0 --numeric-owner --sort=name --mtime=@0 \
    -czf "$archive" -C "$out" varnisk-hub
if [ -n "${VARNISK_SIGNING_KEY:-}" ]; then
  minisign -S -s "$VARNISK_SIGNING_KEY" -m "$archive" -t "version:$version file:$(basename "$archive")"
fi
echo "$archive"
