#!/usr/bin/env bash
# Prepares the arm64 root that the cross build compiles against and that
# qemu-user loads its libraries from: Debian's arm64 OpenCV, Eigen, GoogleTest,
# CLI11, nlohmann-json and ctemplate, extracted into a folder of their own from the same
# archive and release as the machine's apt sources. The machine's own dpkg is
# never touched: installing arm64 -dev packages beside the native ones makes
# apt remove the native OpenCV development packages.
#
#   scripts/arm64-root.sh            prints the root's path (builds it first when needed)
#
# The root lives in ORVO_ARM64_ROOT (default ~/.cache/orvocalib/arm64-<release>)
# and is built once: a stamp file records the package list, and a root whose
# stamp matches is left as it is. A new root is made beside the old one and
# moved into place only when complete, so an interrupted run leaves no half root.
set -euo pipefail

packages=(libopencv-dev libeigen3-dev libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev libssl-dev libctemplate-dev)

# shellcheck disable=SC1091
release="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
if [ -z "$release" ]; then
  echo "arm64-root: cannot tell the Debian release from /etc/os-release" >&2
  exit 1
fi
root="${ORVO_ARM64_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/orvocalib/arm64-$release}"
stamp_text="release=$release packages=${packages[*]}"

if [ -f "$root/.orvo-root-stamp" ] && [ "$(cat "$root/.orvo-root-stamp")" = "$stamp_text" ]; then
  echo "$root"
  exit 0
fi

if ! command -v mmdebstrap >/dev/null 2>&1; then
  echo "arm64-root: mmdebstrap is missing (scripts/install-device-deps.sh installs it)" >&2
  exit 1
fi

# The same mirrors as the machine's apt, so that the arm64 libraries are the
# versions the native build uses.
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  if [ -s "$f" ] && grep -qv '^[[:space:]]*\(#\|$\)' "$f"; then
    sources+=("$f")
  fi
done
if [ ${#sources[@]} -eq 0 ]; then
  sources=("http://deb.debian.org/debian")
fi

mkdir -p "$(dirname "$root")"
work="$root.new.$$"
trap 'rm -rf "$work"' EXIT
echo "arm64-root: extracting ${packages[*]} for arm64 ($release) into $root" >&2
# extract: unpacks the packages and runs no maintainer script, so no arm64
# program has to run (there is no binfmt registration for qemu here).
mmdebstrap --quiet --variant=extract --arch=arm64 \
  --include="$(IFS=,; echo "${packages[*]}")" \
  "$release" "$work" "${sources[@]}" >&2

# Alternatives are set by maintainer scripts, which an extracted root never
# ran: make the links that the OpenCV libraries load (reference BLAS/LAPACK).
libdir="$work/usr/lib/aarch64-linux-gnu"
for lib in libblas.so.3:blas liblapack.so.3:lapack; do
  name="${lib%%:*}"
  sub="${lib##*:}"
  if [ ! -e "$libdir/$name" ] && [ -e "$libdir/$sub/$name" ]; then
    ln -s "$sub/$name" "$libdir/$name"
  fi
done

echo "$stamp_text" >"$work/.orvo-root-stamp"
rm -rf "$root"
mv "$work" "$root"
trap - EXIT
echo "$root"
