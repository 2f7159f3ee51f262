#!/usr/bin/env bash
# check.sh <build-dir>
#
# Installs <build-dir> into a scratch prefix, then configures, builds and runs the outside
# project beside this script against that prefix only. The outside project is built with
# the compiler, flags and generator of <build-dir>, so a sanitizer build checks as such.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 <build-dir>" >&2
  exit 2
fi
build_dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cache="$build_dir/CMakeCache.txt"
[[ -f "$cache" ]] || { echo "no CMakeCache.txt in $build_dir" >&2; exit 2; }

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$cache" | head -n 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dcbstate-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"

echo "== installing $build_dir into $prefix"
cmake --install "$build_dir" --prefix "$prefix"

echo "== installed libraries must find each other through \$ORIGIN"
for lib in "$prefix"/lib*/libdcbstate.so "$prefix"/lib*/libqoz.so; do
  [[ -e "$lib" ]] || { echo "missing $lib" >&2; exit 1; }
  if command -v readelf >/dev/null; then
    readelf -d "$lib" | grep -E 'R(UN)?PATH' | grep -q '\$ORIGIN' \
      || { echo "$lib has no \$ORIGIN run path" >&2; exit 1; }
  fi
done

echo "== configuring the outside project"
cmake -S "$here" -B "$scratch/build" \
  -G "$(cache_value CMAKE_GENERATOR)" \
  -DCMAKE_CXX_COMPILER="$(cache_value CMAKE_CXX_COMPILER)" \
  -DCMAKE_BUILD_TYPE="$(cache_value CMAKE_BUILD_TYPE)" \
  -DCMAKE_CXX_FLAGS="$(cache_value CMAKE_CXX_FLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(cache_value CMAKE_EXE_LINKER_FLAGS)" \
  -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF

found=$(sed -n 's/^dcbstate_DIR:[A-Z]*=//p' "$scratch/build/CMakeCache.txt")
case "$found" in
  "$prefix"/*) ;;
  *) echo "found dcbstate in '$found', not in $prefix" >&2; exit 1 ;;
esac

echo "== building the outside project"
cmake --build "$scratch/build"

echo "== running it"
"$scratch/build/install_check"
echo "== install_package: ok"
