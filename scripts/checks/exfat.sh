#!/usr/bin/env bash
# Drive sync on a pair folder on exFAT through FUSE, as a USB stick is mounted: a file system
# with neither RENAME_NOREPLACE nor hard links. A small image on a loop device, made, mounted
# and removed by the check; the test passes against the hub fixture's drive on it.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/checks.sh
need_tools "exFAT check" mkfs.exfat mount.exfat-fuse losetup umount mountpoint
tests=${VARNISK_TEST_BINARY:-build/tests/varnisk_tests}
work=$(mktemp -d)
device=
cleanup() {
  if mountpoint -q "$work/stick"; then umount "$work/stick" || umount -l "$work/stick"; fi
  if [ -n "$device" ]; then losetup -d "$device"; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$(id -u)" -ne 0 ] || [ ! -e /dev/fuse ]; then
  if [ "${CI:-}" = true ]; then
    echo "exFAT check: FAILED: needs root and /dev/fuse to mount an image" >&2
    exit 1
  fi
  echo "exFAT check: skipped (needs root and /dev/fuse to mount an image)"
  exit 0
fi

truncate -s 64M "$work/stick.img"
mkfs.exfat "$work/stick.img" >/dev/null
device=$(losetup --find --show "$work/stick.img")
mkdir "$work/stick"
mount.exfat-fuse -o uid="$(id -u)",gid="$(id -g)" "$device" "$work/stick" >/dev/null
if [ "$(stat -f -c %T "$work/stick")" != fuseblk ]; then
  echo "exFAT check: the image is not mounted through FUSE" >&2
  exit 1
fi

VARNISK_EXFAT_DIR="$work/stick" "$tests" --gtest_filter='DriveEndToEndOnExfat.*' --gtest_brief=1 \
  --gtest_output="json:$work/exfat.json"
results gtest "exFAT through FUSE" "$work/exfat.json"
