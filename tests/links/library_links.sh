#!/usr/bin/env bash
# library_links.sh NM [--library LIB [DEP...]]...
#
# Each static library must link on its own: every mistveil:: symbol that one
# of LIB's objects needs must be defined in LIB or in one of the static
# libraries DEP... that it declares (directly or through them). Names each
# library that needs more, with what it needs, and fails.
set -euo pipefail
export LC_ALL=C

nm=$1
shift

# "<type> <demangled name>" for each symbol of the given files.
symbols() { "$nm" -C "$@" | sed -nE 's/^[0-9a-fA-F]* +([A-Za-z]) (.*)$/\1 \2/p'; }

status=0
checked=0
while [ $# -gt 0 ]; do
    if [ "$1" != --library ] || [ $# -lt 2 ]; then
        echo "library_links.sh: expected --library LIB, got: $*" >&2
        exit 2
    fi
    library=$2
    shift 2
    dependencies=()
    while [ $# -gt 0 ] && [ "$1" != --library ]; do
        dependencies+=("$1")
        shift
    done
    # Needed: undefined in some object. Provided: defined and visible to other
    # objects (upper case but U; u is GNU's unique global).
    needed=$(symbols "$library" | sed -n 's/^U //p' | grep -E '^([A-Za-z -]+ (for|to) )?mistveil::' | sort -u || true)
    provided=$(symbols "$library" "${dependencies[@]}" | sed -nE 's/^[A-TV-Zu] //p' | sort -u)
    missing=$(comm -23 <(printf '%s\n' "$needed" | sed '/^$/d') <(printf '%s\n' "$provided"))
    checked=$((checked + 1))
    if [ -n "$missing" ]; then
        echo "$(basename "$library") needs symbols that neither it nor its declared dependencies define:"
        printf '%s\n' "$missing" | sed 's/^/    /'
        status=1
    fi
done
echo "library_links.sh: $checked libraries checked"
exit $status
