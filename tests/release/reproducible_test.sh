#!/usr/bin/env bash
# reproducible_test.sh SOURCE WORK IMGUI_DIR: two releases of these sources,
# each configured and built from nothing in a folder of its own, give the same
# bytes: the two programs, the guide, the notes, the sums and the zip. A trial
# (any Dear ImGui, the placeholder link unless MISTVEIL_UPDATE_LINK is set),
# built as a release is, with a support link: the kit names it everywhere a
# player is sent to report. Prints what each build costs.
set -uo pipefail
source=$1 work=$2
export MISTVEIL_IMGUI_DIR=$3
export JOBS=${JOBS:-4}
support=https://example.invalid/issues
export MISTVEIL_SUPPORT_LINK=$support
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
for file in README.txt mistveil.dll rummage_check.exe SHA256SUMS RELEASE.md "mistveil-$version.zip"; do
    check "$file is the same in both" cmp "$work/first/dist/$file" "$work/second/dist/$file"
done
dist=$work/first/dist
check "README.txt sends players to the support link" grep -q "^Report problems at $support\. Please give:" "$dist/README.txt"
check "README.txt no longer says where you downloaded Mistveil" \
    bash -c "! grep -q 'where you downloaded Mistveil' '$dist/README.txt'"
check "RELEASE.md names the support link" grep -q "^- Support link: $support " "$dist/RELEASE.md"
check "the DLL's page names it" grep -qaF "at $support" "$dist/mistveil.dll"
"$source/scripts/wine-run" "$dist/rummage_check.exe" --help >"$work/help.txt" 2>&1
check "rummage_check's help names it" grep -q "whole output of this program at $support\." "$work/help.txt"
[ "$failures" -eq 0 ] || echo "the builds are kept in $work"
checks_done
rm -rf "$work"
