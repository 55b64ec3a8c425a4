#!/usr/bin/env bash
# reproducible_test.sh SOURCE WORK IMGUI_DIR: two releases of these sources,
# each configured and built from nothing in a folder of its own, give the same
# bytes: the two programs, the notes, the sums and the zip. A trial (any Dear
# ImGui, the placeholder link unless MISTVEIL_UPDATE_LINK is set), built as a
# release is. Prints what each build costs.
set -uo pipefail
source=$1 work=$2
export MISTVEIL_IMGUI_DIR=$3
export JOBS=${JOBS:-4}
rm -rf "$work"
mkdir -p "$work"
for run in first second; do
    start=$(date +%s)
    if ! "$source/scripts/release" --trial --build-dir "$work/$run" >"$work/$run.log" 2>&1; then
        cat "$work/$run.log"
        echo "FAILED: the $run release"
        exit 1
    fi
    echo "the $run release took $(($(date +%s) - start)) s with $JOBS jobs"
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$work/first/CMakeCache.txt")
source "$(dirname "$0")/../checks.sh"
for file in mistveil.dll rummage_check.exe SHA256SUMS RELEASE.md "mistveil-$version.zip"; do
    check "$file is the same in both" cmp "$work/first/dist/$file" "$work/second/dist/$file"
done
[ "$failures" -eq 0 ] || echo "the builds are kept in $work"
checks_done
rm -rf "$work"
