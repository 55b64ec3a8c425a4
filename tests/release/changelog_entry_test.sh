#!/usr/bin/env bash
# scripts/changelog-entry on a changelog of the usual shapes: the entry of the
# version asked for, sub-headings and all, and nothing of the versions around it.
set -uo pipefail
tool=$1/scripts/changelog-entry
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check DESCRIPTION VERSION EXPECTED-STATUS EXPECTED-OUTPUT
    local out status=0
    out=$("$tool" "$work/CHANGELOG.md" "$2") || status=$?
    if [ "$status" -eq "$3" ] && [ "$out" = "$4" ]; then
        echo "ok: $1"
    else
        printf 'FAILED: %s: status %s, output:\n%s\n' "$1" "$status" "$out"
        failures=$((failures + 1))
    fi
}
cat >"$work/CHANGELOG.md" <<'MD'
# Changelog

## [Unreleased]

- not released yet

## [1.2.0] - 2026-12-21

### Added

- a slider for 1.1.0's range

### Fixed
- the marks

## v1.1.0

- the first release


## 1.1.01
- a version that only begins like 1.1.0
# Mistveil 0.9.0
- a heading of a higher level
MD
check "an entry with sub-headings, up to the next entry" 1.2.0 0 "### Added

- a slider for 1.1.0's range

### Fixed
- the marks"
check "a v before the version; blank lines at the end go" 1.1.0 0 "- the first release"
check "a version is a whole word, and an entry ends at a heading above its level" 1.1.01 0 "- a version that only begins like 1.1.0"
check "the last entry runs to the end of the file" 0.9.0 0 "- a heading of a higher level"
check "no entry" 1.3.0 1 ""
check "a version in an entry's text is no heading" 1.1 1 ""
if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
