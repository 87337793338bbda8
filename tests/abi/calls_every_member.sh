#!/usr/bin/env bash
# calls_every_member.sh DEF OBJ LLVM_NM - fails unless the host object calls every member that
# the DLL exports under a decorated name (the .def), so that a member added to a header cannot
# go untested through Microsoft's ABI.
set -euo pipefail
def=$1 obj=$2 llvm_nm=$3
missing=0
called=$("$llvm_nm" --undefined-only --format=just-symbols "$obj" | sed 's/^__imp_//')
while read -r name; do
    [[ $name == \?* ]] || continue
    if ! grep -qxF -- "$name" <<<"$called"; then
        echo "abi_host.cpp does not call $name" >&2
        missing=$((missing + 1))
    fi
done <"$def"
total=$(grep -c '^ *?' "$def")
echo "$((total - missing)) passed, $missing failed"
[[ $missing -eq 0 ]]
