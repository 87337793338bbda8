#!/usr/bin/env bash
# calls_every_member.sh DEF OBJ LLVM_NM - fails unless the host object calls every member that
# the DLL exports under a decorated name (the .def), and every function of the C interface
# (its plain names there), so that a member or function added to a header cannot go untested
# through Microsoft's ABI.
set -euo pipefail
def=$1 obj=$2 llvm_nm=$3
missing=0 total=0
called=$("$llvm_nm" --undefined-only --format=just-symbols "$obj" | sed 's/^__imp_//')
while read -r name; do
    case $name in
        \?*) symbol=$name ;;          # decorated: the symbol is the name
        tuc_*) symbol=_$name ;;       # __cdecl C: one underscore in front on i386
        *) continue ;;                # LIBRARY, EXPORTS
    esac
    total=$((total + 1))
    if ! grep -qxF -- "$symbol" <<<"$called"; then
        echo "abi_host.cpp does not call $name" >&2
        missing=$((missing + 1))
    fi
done <"$def"
echo "$((total - missing)) passed, $missing failed"
[[ $missing -eq 0 ]]
