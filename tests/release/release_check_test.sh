#!/usr/bin/env bash
# release_check_test.sh SOURCE BUILD WORK: the release's packaging and checks
# (scripts/release --from-build) on the programs of this Windows build, as a
# release would be checked but for the host's Dear ImGui and the update link;
# and the ways a release stops: without an update link before anything is
# built, and at a failed check with no dist/ left behind.
set -uo pipefail
source=$1 build=$2 work=$3
release=$source/scripts/release
rm -rf "$work"
mkdir -p "$work"
source "$(dirname "$0")/../checks.sh"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")

# The whole kit from this build.
out=$("$release" --from-build "$build" --dist "$work/dist" 2>&1)
status=$?
printf '%s\n' "$out"
check "the test build's release passes its checks" test "$status" -eq 0
check "dist/ holds the five files" \
    test "$(cd "$work/dist" 2>/dev/null && LC_ALL=C ls | tr '\n' ' ')" = \
    "RELEASE.md SHA256SUMS mistveil-$version.zip mistveil.dll rummage_check.exe "
check "the sums verify" bash -c "cd '$work/dist' && sha256sum --strict -c SHA256SUMS"
check "RELEASE.md names the version and the Dear ImGui of the build" \
    grep -q "^- Built for Dear ImGui [0-9.]*," "$work/dist/RELEASE.md"
check "RELEASE.md has the changes of this version" grep -qx "## Changes in $version" "$work/dist/RELEASE.md"
check "nothing is left beside dist/" test "$(LC_ALL=C ls -A "$work")" = dist

# No update link: refused before anything is configured, and an earlier dist/ goes.
for link in "" "https://example.invalid/mistveil/releases/latest/mistveil.dll" "ftp://example.invalid/m.dll"; do
    mkdir -p "$work/refused/dist"
    out=$(MISTVEIL_UPDATE_LINK=$link "$release" --build-dir "$work/refused" 2>&1)
    status=$?
    check "link '$link': refused" test "$status" -ne 0
    check "link '$link': says why" grep -q "MISTVEIL_UPDATE_LINK" <<<"$out"
    check "link '$link': nothing configured, no dist/" \
        test "$(LC_ALL=C ls -A "$work/refused" | tr '\n' ' ')" = ""
done
check "without a link, the refusal says the host updates from it" \
    grep -q "The host updates the addon from a" <<<"$(MISTVEIL_UPDATE_LINK= "$release" --build-dir "$work/refused" 2>&1)"

# A failed check: a build whose version is not the DLL's. An earlier dist/ goes too.
fake=$work/fake
mkdir -p "$fake/bin" "$fake/dist"
for program in mistveil.dll rummage_check.exe addon_probe.exe; do cp "$build/bin/$program" "$fake/bin/"; done
sed "s/^CMAKE_PROJECT_VERSION:\([A-Z]*\)=.*/CMAKE_PROJECT_VERSION:\1=9.8.7/" "$build/CMakeCache.txt" >"$fake/CMakeCache.txt"
echo old >"$fake/dist/mistveil.dll"
out=$("$release" --from-build "$fake" 2>&1)
status=$?
check "a version that differs from the DLL's fails" test "$status" -ne 0
check "the failure names the versions" grep -q "the definition record's version is .*, the build's is 9.8.7" <<<"$out"
check "the failure leaves no dist/ and nothing beside it" \
    test "$(LC_ALL=C ls -A "$fake" | tr '\n' ' ')" = "CMakeCache.txt bin "

checks_done
rm -rf "$work"
