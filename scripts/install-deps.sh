#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (idempotent).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mapfile -t wanted < <(grep -v '^#' "$here/.ci/packages.txt" | sed '/^$/d')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

# Ruffle, the Flash player the "atl.dll" stand-in runs, from npm into
# third_party/ruffle (not kept in git); the build copies its files beside
# the program.
ruffle_version=0.6.0
ruffle_dir="$here/third_party/ruffle"
ruffle_pkg="$ruffle_dir/node_modules/@ruffle-rs/ruffle/package.json"
if ! grep -q "\"version\":\"$ruffle_version\"" "$ruffle_pkg" 2>/dev/null; then
  if ! command -v npm >/dev/null; then
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq npm
  fi
  mkdir -p "$ruffle_dir"
  npm install --prefix "$ruffle_dir" --no-audit --no-fund --no-save "@ruffle-rs/ruffle@$ruffle_version"
fi
