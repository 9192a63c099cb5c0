#!/usr/bin/env bash
# Builds the Debian package of a configured and built tree into a directory:
#   make-deb.sh BUILD_DIR OUT_DIR
# Prints nothing on success; the packages are OUT_DIR/talvorix_*.deb and OUT_DIR/miralto_*.deb
# afterwards.
set -euo pipefail
build="$1"
out="$2"
rm -rf "$out"
mkdir -p "$out"
# The install rules do not build anything themselves: build exactly what the package holds.
cmake --build "$build" --target talvorix miralto install_files >"$out/build.log" 2>&1 ||
  { cat "$out/build.log" >&2; exit 1; }
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  exit 1
fi
for package in talvorix miralto; do
  debs=("$out/${package}_"*.deb)
  if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "expected one ${package}_*.deb in $out" >&2
    exit 1
  fi
done
