#!/usr/bin/env bash
# calls_every_member.sh DEF OBJ LLVM_NM - fails unless the host object calls every member that
# the DLL exports under a decorated name, and every C function (the .def), so that nothing
# added to a header can go untested through Microsoft's ABI.
set -euo pipefail
def=$1 obj=$2 llvm_nm=$3
missing=0
called=$("$llvm_nm" --undefined-only --format=just-symbols "$obj" | sed 's/^__imp_//')
while read -r name; do
    # Decorated members as they are; a C function (tuc_*) as an i386 C name, "_tuc_...".
    if [[ $name == tuc_* ]]; then
        name=_$name
    elif [[ $name != \?* ]]; then
        continue
    fi
    if ! grep -qxF -- "$name" <<<"$called"; then
        echo "abi_host.cpp does not call $name" >&2
        missing=$((missing + 1))
    fi
done <"$def"
total=$(grep -cE '^ *(\?|tuc_)' "$def")
echo "$((total - missing)) passed, $missing failed"
[[ $missing -eq 0 ]]
