#!/usr/bin/env bash
# The DLL must export GetAddonDef alone and import nothing but system DLLs:
# a missing runtime DLL is the commonest reason an addon silently fails to load.
set -euo pipefail
objdump=$1
dll=$2
tables=$("$objdump" -p "$dll")

exports=$(printf '%s\n' "$tables" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s+\[' | awk '{print $NF}')
if [ "$exports" != "GetAddonDef" ]; then
    echo "exports are not just GetAddonDef:"; printf '%s\n' "$exports"; exit 1
fi

system='^(kernel32|user32|gdi32|advapi32|msvcrt|ucrtbase|ntdll|ole32|shell32|d3d11|dxgi|d3dcompiler_47|ws2_32|bcrypt|api-ms-win-[a-z0-9-]+)\.dll$'
status=0
while read -r name; do
    lower=$(printf '%s' "$name" | tr 'A-Z' 'a-z')
    if ! printf '%s' "$lower" | grep -Eq "$system"; then
        echo "imports a non-system DLL: $name"; status=1
    fi
done < <(printf '%s\n' "$tables" | sed -n 's/^\s*DLL Name: //p')
[ "$status" -eq 0 ] && echo "exports: $exports; imports: $(printf '%s\n' "$tables" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')"
exit $status
