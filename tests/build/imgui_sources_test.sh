#!/usr/bin/env bash
# scripts/imgui-sources without the network: archives made here and read through
# file:// URLs. A good archive unpacks and verifies; an archive with one altered
# file, a truncated archive and an unreachable URL each fail with a message that
# says why and leave the destination's parent folder exactly as it was.
#
#   imgui_sources_test.sh REPO [IMGUI_DIR]
# With IMGUI_DIR holding Dear ImGui 1.80, an archive of it also verifies against
# the sums the project pins.
set -uo pipefail
repo=$1
imgui_dir=${2:-}
tool="$repo/scripts/imgui-sources"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../checks.sh"

# A small release-like tree and its sums.
make_tree() {  # make_tree DIR
    mkdir -p "$1/backends"
    printf '#define IMGUI_VERSION "9.99"\n' > "$1/imgui.h"
    printf 'int imgui_core;\n' > "$1/imgui.cpp"
    printf 'int backend;\n' > "$1/backends/imgui_impl_win32.cpp"
    printf 'not pinned\n' > "$1/README.md"
}
make_tree "$work/src/imgui-9.99"
(cd "$work/src/imgui-9.99" && sha256sum ./imgui.h ./imgui.cpp ./backends/imgui_impl_win32.cpp) > "$work/sums"
tar -czf "$work/good.tar.gz" -C "$work/src" imgui-9.99
cp -r "$work/src" "$work/altered"
printf 'int backend; /* changed */\n' > "$work/altered/imgui-9.99/backends/imgui_impl_win32.cpp"
tar -czf "$work/altered.tar.gz" -C "$work/altered" imgui-9.99
head -c "$(($(stat -c %s "$work/good.tar.gz") / 2))" "$work/good.tar.gz" > "$work/truncated.tar.gz"

third_party="$work/project/third_party"
mkdir -p "$third_party"
echo kept > "$third_party/other-library"
listing() { (cd "$third_party" && find . -mindepth 1 -printf '%p %y %s %m %T@\n' | sort); }
before=$(listing)

# fails_cleanly DESCRIPTION URL SUMS EXPECTED-MESSAGE
fails_cleanly() {
    local out rc
    out=$("$tool" fetch "$2" "$3" "$third_party/imgui-9.99" 2>&1)
    rc=$?
    check "$1: fails" test "$rc" -ne 0
    check "$1: says '$4'" grep -qF "$4" <<<"$out"
    check "$1: leaves third_party/ as it was" test "$(listing)" = "$before"
}
fails_cleanly "altered file" "file://$work/altered.tar.gz" "$work/sums" \
    "./backends/imgui_impl_win32.cpp differs from its pinned SHA-256"
fails_cleanly "truncated archive" "file://$work/truncated.tar.gz" "$work/sums" "is damaged or truncated"
fails_cleanly "unreachable URL" "http://127.0.0.1:9/imgui.tar.gz" "$work/sums" \
    "could not download http://127.0.0.1:9/imgui.tar.gz"
cp "$work/sums" "$work/sums-more"
echo "0000000000000000000000000000000000000000000000000000000000000000  ./imgui_tables.cpp" >> "$work/sums-more"
fails_cleanly "pinned file missing" "file://$work/good.tar.gz" "$work/sums-more" "lacks ./imgui_tables.cpp"
# A parent folder that the fetch had to make goes again with its failure.
out=$("$tool" fetch "file://$work/altered.tar.gz" "$work/sums" "$work/fresh/third_party/imgui-9.99" 2>&1)
check "failure in a new folder: leaves no folder behind" test ! -e "$work/fresh/third_party"

out=$("$tool" fetch "file://$work/good.tar.gz" "$work/sums" "$third_party/imgui-9.99" 2>&1)
check "good archive: unpacks" test $? -eq 0
check "good archive: the tree verifies" "$tool" verify "$work/sums" "$third_party/imgui-9.99"
check "good archive: unpinned files come too" test -f "$third_party/imgui-9.99/README.md"
check "good archive: nothing else is added" \
    test "$(cd "$third_party" && find . -mindepth 1 -maxdepth 1 | sort | tr '\n' ' ')" = "./imgui-9.99 ./other-library "
out=$("$tool" fetch "file://$work/good.tar.gz" "$work/sums" "$third_party/imgui-9.99" 2>&1)
check "an existing destination is never replaced" test $? -ne 0
printf 'edited\n' >> "$third_party/imgui-9.99/imgui.cpp"
check "verify names an edited file" \
    grep -qF "./imgui.cpp differs" <<<"$("$tool" verify "$work/sums" "$third_party/imgui-9.99" 2>&1)"

# The real release: an archive laid out as Dear ImGui's own (one folder, imgui-1.80)
# made from a copy of its sources verifies against the project's pinned sums.
if [ -n "$imgui_dir" ] && grep -q 'IMGUI_VERSION *"1.80"' "$imgui_dir/imgui.h" 2>/dev/null; then
    mkdir -p "$work/release"
    cp -r "$imgui_dir" "$work/release/imgui-1.80"
    chmod -R u+w "$work/release"
    tar -czf "$work/release.tar.gz" -C "$work/release" imgui-1.80
    out=$("$tool" fetch "file://$work/release.tar.gz" "$repo/cmake/imgui-1.80.sha256" "$work/real/imgui-1.80" 2>&1)
    check "Dear ImGui 1.80 verifies against the pinned sums" test $? -eq 0
else
    echo "note: no Dear ImGui 1.80 sources given; the pinned sums were not tried on them"
fi

checks_done
