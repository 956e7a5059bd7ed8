#!/usr/bin/env bash
# Installs what the build and the tests need: Debian packages that are missing,
# then the npm packages pinned in package-lock.json. Safe to run again. Every tool a
# check calls by name is here by its own package, not as another one's dependency.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates ccache
  libboost1.81-dev libboost-url1.81-dev libcurl4-openssl-dev nlohmann-json3-dev libssl-dev libsodium-dev
  libhowardhinnant-date-dev libutf8proc-dev libidn2-dev libpng-dev libbrotli-dev brotli zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev minisign chromium tinyproxy squid apache2-utils stunnel4
  libglib2.0-dev dbus dbus-daemon dbus-bin python3 python3-dbusmock libsecret-1-dev gnome-keyring
  libwebkit2gtk-4.1-dev libgtk-3-dev libkeybinder-3.0-dev libayatana-appindicator3-dev libxtst-dev libxi-dev
  libxss-dev desktop-file-utils appstream dpkg-dev file
  xvfb xauth xdotool imagemagick xdg-utils curl e2fsprogs
  exfatprogs exfat-fuse mount util-linux
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node.js may come from another Debian-format package that already carries npm.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages: sources (QuickJS) and test peers. No install scripts: we only
# need the files, and the QuickJS package would otherwise try to build an addon.
stamp=node_modules/.package-lock.json
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
fi
