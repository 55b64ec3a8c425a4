#!/usr/bin/env bash
# tests_off_test.sh CMAKE SOURCE BUILD IMGUI_DIR: the README's Windows command,
# with the MinGW-w64 toolchain, must configure and give a complete DLL target.
set -euo pipefail
cmake=$1 source=$2 build=$3 imgui=$4
rm -rf "$build"
"$cmake" -S "$source" -B "$build" -G Ninja -DMISTVEIL_TESTS=OFF -DMISTVEIL_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake" -DMISTVEIL_IMGUI_DIR="$imgui"
"$cmake" --build "$build" --target mistveil -- -n > "$build/dry-run.txt"
grep -q 'Linking CXX shared library bin/mistveil.dll' "$build/dry-run.txt"
# No test program is part of such a build.
"$cmake" --build "$build" --target help > "$build/targets.txt"
if grep -E '_test(\.exe)?: ' "$build/targets.txt"; then
    echo "test programs are configured although MISTVEIL_TESTS is OFF" >&2
    exit 1
fi
echo "configured with MISTVEIL_TESTS=OFF; mistveil.dll's target is complete"
