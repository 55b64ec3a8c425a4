#!/usr/bin/env bash
# The preview's --unmatched-names: mistveil_sandbox runs the game build that
# the names signature misses, the names hook warns, the marks hook goes in,
# and the picture is written.
set -uo pipefail
wine_run=$1
sandbox=$2
picture=unmatched_names.png
rm -f "$picture"
output=$("$wine_run" "$sandbox" --unmatched-names --frames 3 --size 640x360 --out "$picture" 2>&1)
status=$?
output=${output//$'\r'/}  # Wine's console ends lines with CR LF
printf '%s\n' "$output"
fail() { echo "unmatched_names_preview: $1"; exit 1; }
[ "$status" -eq 0 ] || fail "the sandbox exited with $status"
for line in \
    'game build: the names function reads its value at 196, not 192' \
    '[2] Mistveil: The names hook could not be installed, so the depth does not hide the names of the party and the squad: signature not found. Run rummage_check, see docs/testing.md.' \
    '[4] Mistveil: marks hook: hooked'; do
    printf '%s\n' "$output" | grep -qxF -- "$line" || fail "no line: $line"
done
if printf '%s\n' "$output" | grep -qF 'names hook: hooked'; then fail "the names hook went in"; fi
[ -s "$picture" ] || fail "no picture in $picture"
echo "unmatched_names_preview: passed"
