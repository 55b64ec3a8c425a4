#!/usr/bin/env bash
# release_check_test.sh SOURCE BUILD WORK: the release's packaging and checks
# (scripts/release --from-build) on the programs of this Windows build, as a
# release would be checked but for the host's Dear ImGui and the update link;
# and the ways a release stops: at a refused argument before anything is
# deleted or built, and at a failed check with no dist/ left behind.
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
check "dist/ holds the six files" \
    test "$(cd "$work/dist" 2>/dev/null && LC_ALL=C ls | tr '\n' ' ')" = \
    "README.txt RELEASE.md SHA256SUMS mistveil-$version.zip mistveil.dll rummage_check.exe "
check "the sums verify, the guide's too" bash -c "cd '$work/dist' && sha256sum --strict -c SHA256SUMS &&
    test \"\$(cut -c67- SHA256SUMS | tr '\n' ' ')\" = 'mistveil.dll rummage_check.exe README.txt '"
check "the version resources were read back" grep -q "^scripts/release: rummage_check.exe: version resource $version, Mistveil by " <<<"$out"
# The guide: as Windows opens it, and naming the place to report that this build
# (with no support link) has.
check "README.txt ends every line with CR LF" \
    test "$(tr -cd '\r' <"$work/dist/README.txt" | wc -c)" = "$(wc -l <"$work/dist/README.txt")"
check "README.txt is docs/player-guide.txt" cmp <(tr -d '\r' <"$work/dist/README.txt") "$source/docs/player-guide.txt"
check "README.txt says where to report" grep -q "^Report problems where you downloaded Mistveil\." "$work/dist/README.txt"
check "RELEASE.md says there is no support link" grep -q "^- Support link: none" "$work/dist/RELEASE.md"
check "the zip's files unpack as mode 0644" python3 -c '
import sys, zipfile
infos = zipfile.ZipFile(sys.argv[1]).infolist()
sys.exit(len(infos) != 5 or any(i.external_attr >> 16 != 0o100644 for i in infos))' "$work/dist/mistveil-$version.zip"
check "RELEASE.md names the version and the Dear ImGui of the build" \
    grep -q "^- Built for Dear ImGui [0-9.]*," "$work/dist/RELEASE.md"
check "RELEASE.md has the changes of this version" grep -qx "## Changes in $version" "$work/dist/RELEASE.md"
check "nothing is left beside dist/" test "$(LC_ALL=C ls -A "$work")" = dist

# Refused arguments: before anything is configured, and an earlier dist/ stays as it was.
refused() {  # refused WHAT SAYS VAR=VALUE...: a run with these links is refused, saying SAYS
    local what=$1 says=$2
    shift 2
    rm -rf "$work/refused"
    mkdir -p "$work/refused/dist"
    echo earlier >"$work/refused/dist/RELEASE.md"
    out=$(env "$@" "$release" --build-dir "$work/refused" 2>&1)
    status=$?
    check "$what: refused" test "$status" -ne 0
    check "$what: says \"$says\"" grep -qF -- "$says" <<<"$out"
    check "$what: nothing configured, the earlier dist/ kept" \
        test "$(LC_ALL=C ls -A "$work/refused" | tr '\n' ' '):$(cat "$work/refused/dist/RELEASE.md")" = "dist :earlier"
}
placeholder=https://example.invalid/mistveil/releases/latest/mistveil.dll
good=https://example.invalid/mistveil.dll
refused "no update link" "The host updates the addon from a" MISTVEIL_UPDATE_LINK=
refused "the placeholder" "refusing MISTVEIL_UPDATE_LINK=$placeholder: that is the placeholder" \
    MISTVEIL_UPDATE_LINK=$placeholder
refused "an ftp link" "MISTVEIL_UPDATE_LINK=ftp://example.invalid/m.dll is not a web link" \
    MISTVEIL_UPDATE_LINK=ftp://example.invalid/m.dll
refused "a quote in the link" "MISTVEIL_UPDATE_LINK holds what no link holds (a quote)" \
    "MISTVEIL_UPDATE_LINK=https://example.invalid/m\".dll"
refused "a space and a backslash" "MISTVEIL_UPDATE_LINK holds what no link holds (a space, a backslash)" \
    "MISTVEIL_UPDATE_LINK=https://example.invalid/my mistveil\\m.dll"
refused "a line break" "MISTVEIL_UPDATE_LINK holds what no link holds (a control character)" \
    "MISTVEIL_UPDATE_LINK=https://example.invalid/m.dll"$'\n'"x"
refused "an http support link" "MISTVEIL_SUPPORT_LINK=http://example.invalid/issues is not an https link" \
    MISTVEIL_UPDATE_LINK=$good MISTVEIL_SUPPORT_LINK=http://example.invalid/issues
refused "a space in the support link" "MISTVEIL_SUPPORT_LINK holds what no link holds (a space)" \
    MISTVEIL_UPDATE_LINK=$good "MISTVEIL_SUPPORT_LINK=https://example.invalid/my issues"
refused "Dear ImGui's folder missing" "MISTVEIL_IMGUI_DIR=$work/no-imgui is not a folder" \
    MISTVEIL_UPDATE_LINK=$good MISTVEIL_IMGUI_DIR=$work/no-imgui
rm -rf "$work/refused"

# Failed checks: a build whose version is not the DLL's, and one whose place to
# report is not the DLL's. An earlier dist/ goes too.
fake=$work/fake
fake_build() {  # fake_build VERSION REPORT_PLACE: this build's programs, with another version and place
    rm -rf "$fake"
    mkdir -p "$fake/bin" "$fake/dist" "$fake/records"
    for program in mistveil.dll rummage_check.exe addon_probe.exe; do cp "$build/bin/$program" "$fake/bin/"; done
    sed "s/^CMAKE_PROJECT_VERSION:\([A-Z]*\)=.*/CMAKE_PROJECT_VERSION:\1=$1/" "$build/CMakeCache.txt" >"$fake/CMakeCache.txt"
    sed "s|^const char report_place\[\] = .*|const char report_place[] = \"$2\";|" "$build/records/support.cpp" \
        >"$fake/records/support.cpp"
    echo old >"$fake/dist/mistveil.dll"
}
fake_build 9.8.7 "where you downloaded Mistveil"
out=$("$release" --from-build "$fake" 2>&1)
status=$?
check "a version that differs from the DLL's fails" test "$status" -ne 0
check "the failure names the versions" grep -q "the definition record's version is .*, the build's is 9.8.7" <<<"$out"
check "the failure leaves no dist/ and nothing beside it" \
    test "$(LC_ALL=C ls -A "$fake" | tr '\n' ' ')" = "CMakeCache.txt bin records "
fake_build "$version" "at https://example.invalid/elsewhere"
out=$("$release" --from-build "$fake" 2>&1)
status=$?
check "a place to report that the DLL does not name fails" test "$status" -ne 0
check "the failure names the place" \
    grep -q 'mistveil.dll does not say "at https://example.invalid/elsewhere"' <<<"$out"

checks_done
rm -rf "$work"
