#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those missing, so a second run is quick.
# Runs as root (or with sudo when available); does nothing when every package is present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libsqlite3-dev libcurl4-openssl-dev libzip-dev nlohmann-json3-dev libssl-dev
  libpugixml-dev libstb-dev libcli11-dev libcpp-httplib-dev libmicrohttpd-dev libasound2-dev
  libpng-dev libjpeg62-turbo-dev libvorbis-dev libfreetype-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libzstd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev fonts-dejavu-core fonts-wqy-microhei
  help2man
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then sudo="sudo"; else
    echo "setup: missing packages (${missing[*]}) and not root; install them and run again" >&2
    exit 1
  fi
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
