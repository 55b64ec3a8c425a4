#!/bin/sh
# corrupt_checksum.sh VKD3D_COMPILER GOOD.dxbc BAD.dxbc: copies the container with
# one bit of its checksum flipped and asks vkd3d-compiler to read it.
set -eu
cp "$2" "$3"
byte=$(od -An -tu1 -j4 -N1 "$2" | tr -d ' ')
printf "\\$(printf %03o $((byte ^ 1)))" | dd of="$3" bs=1 seek=4 count=1 conv=notrunc 2>/dev/null
cmp -s "$2" "$3" && { echo "the copy did not change"; exit 1; }
exec "$1" -x dxbc-tpf -b spirv-binary -o /dev/null "$3"
