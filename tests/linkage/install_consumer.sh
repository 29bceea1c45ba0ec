#!/usr/bin/env bash
# Installs the core into a scratch prefix, then builds and runs a small C
# program against it, once through the CMake package and once through pkg-config.
set -euo pipefail
build=$1 src=$2 cc=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cmake --install "$build" --prefix "$dir/prefix" >/dev/null
cmake -S "$src" -B "$dir/b" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$dir/prefix" >/dev/null
cmake --build "$dir/b" >/dev/null
LD_LIBRARY_PATH="$dir/prefix/lib" "$dir/b/consumer"
flags=$(PKG_CONFIG_PATH="$dir/prefix/lib/pkgconfig" pkg-config --cflags --libs zavrona-core)
"$cc" "$src/main.c" -o "$dir/pc-consumer" $flags
LD_LIBRARY_PATH="$dir/prefix/lib" "$dir/pc-consumer"
echo "1 passed, 0 failed"
