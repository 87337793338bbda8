#!/usr/bin/env bash
# msvc-exports.sh - the .def files that let hosts built in Microsoft's C++ ABI use tucmanager.dll.
#
# Usage: msvc-exports.sh OUT_DIR INCLUDE_DIR STATIC_LIB CLASS...
#
# For every member of each CLASS that the MinGW build defines (read from STATIC_LIB with nm),
# a one-member probe is compiled from our public headers by clang in Microsoft's ABI
# (--target=i686-pc-windows-msvc); the one symbol the probe leaves undefined is the member's
# decorated name. Nothing is typed by hand. Writes:
#   OUT_DIR/tucmanager-link.def  decorated=gnu aliases, for linking the DLL with MinGW's ld;
#                                constructors point at the thunks below; the C functions
#   OUT_DIR/tucmanager.def       the decorated names and the C functions' plain names: for
#                                llvm-dlltool or lib.exe
#   OUT_DIR/msvc_thunks.cpp      a this-call thunk per constructor that constructs in place
#                                and returns `this`, as Microsoft's constructors do (g++'s
#                                return nothing); part of the DLL only
# Tools: NM, CXXFILT, CLANGXX, LLVM_NM from the environment, with Debian's names by default.
set -euo pipefail

[[ $# -ge 4 ]] || { echo "usage: $0 OUT_DIR INCLUDE_DIR STATIC_LIB CLASS..." >&2; exit 2; }
out=$1 include=$2 lib=$3
shift 3
classes=("$@")
nm_tool=${NM:-i686-w64-mingw32-nm}
cxxfilt=${CXXFILT:-c++filt}
clangxx=${CLANGXX:-clang++}
llvm_nm=${LLVM_NM:-llvm-nm}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# GNU names of the members: complete-object constructors and destructors (C1, D1) and every
# other member, const ones (_ZNK) included; the base-object and deleting variants are the same
# code or absent. On i686 MinGW prefixes every symbol with one underscore, which the .def
# leaves out. The private constructors from a TucOpenedAt are the library's own (its C
# interface), which no host can call.
pattern=$(printf '%s|' "${classes[@]}" | sed 's/|$//')
"$nm_tool" -g --defined-only "$lib" | awk '$2 == "T" {print $3}' | sed 's/^_//' |
    grep -E "^_ZNK?[0-9]+($pattern)" | grep -Ev "^_ZN[0-9]+($pattern)(C2|C3|D0|D2)E" |
    grep -v "TucOpenedAt" | sort -u >"$work/gnu.txt"
[[ -s $work/gnu.txt ]] || { echo "msvc-exports: no members found in $lib" >&2; exit 1; }

# The class headers alone: the probes need the classes, not the generated version header.
cat >"$work/probe_head.h" <<'HEAD'
#include "TucAccount.h"
#include "TucManagerEx.h"
struct ProbeTag {};
inline void* operator new(decltype(sizeof 0), void* where, ProbeTag) noexcept { return where; }
template <class C, class... A> struct Pick {
    template <class R> static auto Of(R (C::*member)(A...)) { return member; }
};
template <class C, class... A> struct PickConst {
    template <class R> static auto Of(R (C::*member)(A...) const) { return member; }
};
HEAD

link_def=$work/link.def
plain_def=$work/plain.def
thunks=$work/thunks.cpp
cat >"$thunks" <<'THUNKS'
// msvc_thunks.cpp - written by scripts/msvc-exports.sh: the constructors as hosts built with
// Microsoft's compiler call them. Both compilers pass `this` in ECX and pop their own stack
// arguments; only Microsoft's constructors also hand `this` back in EAX.
#include <new>

#include "tucmanager/TucAccount.h"
#include "tucmanager/TucManagerEx.h"

extern "C" {
THUNKS
printf 'LIBRARY tucmanager.dll\nEXPORTS\n' >"$link_def"
printf 'LIBRARY tucmanager.dll\nEXPORTS\n' >"$plain_def"

n=0
while read -r gnu; do
    n=$((n + 1))
    demangled=$("$cxxfilt" "$gnu")
    # "Class::member(params)" with an optional " const"
    if [[ ! $demangled =~ ^([A-Za-z_][A-Za-z0-9_]*)::([^\(]+)\((.*)\)( const)?$ ]]; then
        echo "msvc-exports: cannot read '$demangled' ($gnu)" >&2
        exit 1
    fi
    class=${BASH_REMATCH[1]} member=${BASH_REMATCH[2]} params=${BASH_REMATCH[3]}
    const=${BASH_REMATCH[4]}
    declared="" passed="" types=""
    if [[ -n $params ]]; then
        IFS=',' read -ra list <<<"$params"
        i=0
        for type in "${list[@]}"; do
            type=${type# }
            declared+=", $type a$i"
            passed+="${passed:+, }a$i"
            types+=", $type"
            i=$((i + 1))
        done
    fi
    probe=$work/probe$n.cpp
    cp "$work/probe_head.h" "$probe"
    thunk=""
    case $member in
        "$class")
            prefix="??0$class@@"
            echo "void Use(void* where$declared) { new (where, ProbeTag()) $class($passed); }" >>"$probe"
            thunk=tuc_msvc_construct_${class}_$n
            printf '__attribute__((thiscall)) %s* %s(%s* self%s) {\n    return new (self) %s(%s);\n}\n' \
                "$class" "$thunk" "$class" "$declared" "$class" "$passed" >>"$thunks"
            ;;
        "~$class")
            prefix="??1$class@@"
            echo "void Use($class* object) { object->~$class(); }" >>"$probe"
            ;;
        operator=)
            prefix="??4$class@@"
            ;;
        operator*)
            echo "msvc-exports: no rule for $class::$member" >&2
            exit 1
            ;;
        *)
            prefix="?$member@$class@@"
            ;;
    esac
    if [[ $member != "$class" && $member != "~$class" ]]; then
        picker=Pick
        [[ -n $const ]] && picker=PickConst
        # Access's own implicit operator= would hide the class's; that one is public anyway.
        named="Access::$member"
        [[ $member == operator= ]] && named="$class::operator="
        cat >>"$probe" <<PROBE
struct Access : $class {
    static auto Get() { return $picker<$class$types>::Of(&$named); }
};
auto g_member = Access::Get();
PROBE
    fi
    "$clangxx" --target=i686-pc-windows-msvc -std=c++17 -DTUCMANAGER_STATIC -I"$include" \
        -c "$probe" -o "$work/probe$n.obj"
    decorated=$("$llvm_nm" --undefined-only --format=just-symbols "$work/probe$n.obj" |
        grep -F "$prefix" || true)
    if [[ $(printf '%s\n' "$decorated" | grep -c .) -ne 1 ]]; then
        echo "msvc-exports: expected one '$prefix' symbol for $demangled, found: $decorated" >&2
        exit 1
    fi
    if [[ -n $thunk ]]; then
        printf '    %s=%s\n' "$decorated" "$thunk" >>"$link_def"
    else
        printf '    %s=%s\n' "$decorated" "$gnu" >>"$link_def"
    fi
    printf '    %s\n' "$decorated" >>"$plain_def"
done <"$work/gnu.txt"

# g++'s own names stay exported through their dllexport; these are listed for completeness
# of the link .def, which would otherwise be the whole export list.
while read -r gnu; do printf '    %s\n' "$gnu" >>"$link_def"; done <"$work/gnu.txt"

# The C interface (tuc_*, extern "C", __cdecl): one plain name in every ABI, so it goes into
# both files as it is; a host in Microsoft's ABI links it as _name through the import library.
"$nm_tool" -g --defined-only "$lib" | awk '$2 == "T" {print $3}' | sed 's/^_//' |
    grep -E '^tuc_[a-z0-9_]+$' | sort -u >"$work/c.txt"
[[ -s $work/c.txt ]] || { echo "msvc-exports: no C functions found in $lib" >&2; exit 1; }
while read -r name; do
    printf '    %s\n' "$name" >>"$link_def"
    printf '    %s\n' "$name" >>"$plain_def"
done <"$work/c.txt"

echo '}  // extern "C"' >>"$thunks"

mkdir -p "$out"
cp "$link_def" "$out/tucmanager-link.def"
cp "$plain_def" "$out/tucmanager.def"
cp "$thunks" "$out/msvc_thunks.cpp"
echo "msvc-exports: $n members of ${classes[*]}, $(grep -c . "$work/c.txt") C functions"
