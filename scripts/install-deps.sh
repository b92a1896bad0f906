#!/usr/bin/env bash
# Installs the Debian packages the library, its tests, benchmarks and tools need.
# Idempotent: asks dpkg first and does nothing when everything is present.
# As root it runs `apt-get update` once and installs what is missing; as another
# user it prints the exact command to run and fails.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libopencv-dev libeigen3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  libssl-dev
  clang libclang-rt-14-dev
  pybind11-dev python3-dev python3-numpy python3-pytest
  python3-venv python3-setuptools python3-wheel
  xxd
  python3-yaml python3-distributed python3-matplotlib
  libctemplate-dev
  chromium
  # the power-cut test: an ext4 image on a loop device
  e2fsprogs mount
)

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
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
