#!/usr/bin/env bash
# Installs the host tools for the device-side builds: the arm64 cross
# compiler, qemu-user to run arm64 programs, mmdebstrap to extract the arm64
# root (scripts/arm64-root.sh), and the system log library with the NDK's
# <android/log.h> for the build against the real log API.
# Idempotent: asks dpkg first and does nothing when everything is present.
# Only native packages are installed here, and never when apt would remove
# anything for them: the arm64 libraries go into the extracted root instead.
set -euo pipefail

packages=(g++-aarch64-linux-gnu mmdebstrap android-liblog-dev)
# qemu-user or qemu-user-static: either gives qemu-aarch64.
if ! dpkg -s qemu-user >/dev/null 2>&1 && ! dpkg -s qemu-user-static >/dev/null 2>&1; then
  packages+=(qemu-user)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg -s "$p" >/dev/null 2>&1; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -o DPkg::Lock::Timeout=600)
"${apt[@]}" update
plan="$("${apt[@]}" -s install --no-install-recommends "${missing[@]}")"
if grep -q '^Remv ' <<<"$plan"; then
  echo "install-device-deps: installing ${missing[*]} would remove packages; refusing:" >&2
  grep '^Remv ' <<<"$plan" >&2
  exit 1
fi
"${apt[@]}" install -y --no-install-recommends "${missing[@]}"
