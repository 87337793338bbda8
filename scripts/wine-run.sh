#!/usr/bin/env bash
# wine-run.sh - runs one Windows program under Wine, in a Wine prefix of its own.
#
# Usage: wine-run.sh PROGRAM.exe [ARGS...]; the program's exit code is returned.
# Each run gets a fresh prefix, so its system directory and named objects are its own: tests
# may run in parallel and never see each other's store file, mutex or mapping. A prefix is a
# copy of a template that is made once per Wine version: the registry files, which Wine
# rewrites in place, are copied; everything else, which a run only reads, is hard-linked.
# TUCMANAGER_WINE_ROOT says where the template and the prefixes live. TUCMANAGER_WINE_PREFIX
# names a prefix to use instead of a fresh one: made from the template when missing, its
# wineserver started to run until the caller ends it (wineserver -k) and removes the prefix.
set -euo pipefail

[[ $# -ge 1 ]] || { echo "usage: $0 PROGRAM.exe [ARGS...]" >&2; exit 2; }

root=${TUCMANAGER_WINE_ROOT:-${TMPDIR:-/tmp}/tucmanager-wine-$(id -u)}
version=$(wine --version 2>/dev/null | tr -c 'A-Za-z0-9.\n' '_')
template=$root/template-$version

export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko (nothing to download them from) and no desktop integration.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$root"
if [[ ! -e $template/.complete ]]; then
    (
        flock 9
        if [[ ! -e $template/.complete ]]; then
            rm -rf "$template"
            WINEPREFIX=$template wineboot --init >/dev/null 2>&1
            WINEPREFIX=$template wineserver --wait
            touch "$template/.complete"
        fi
    ) 9>"$root/template.lock"
fi

from_template() {
    cp -al "$template/." "$1/"
    rm -f "$1/.complete" "$1"/*.reg
    cp "$template"/*.reg "$1/"
}

if [[ -n ${TUCMANAGER_WINE_PREFIX:-} ]]; then
    prefix=$TUCMANAGER_WINE_PREFIX
    if [[ ! -e $prefix/system.reg ]]; then
        mkdir -p "$prefix"
        from_template "$prefix"
        # Its server runs until the caller ends it: a server that goes away when its last
        # client ends (3 s later) drops the connection of a run that starts in that moment.
        WINEPREFIX=$prefix wineserver -p </dev/null >/dev/null 2>&1
    fi
else
    prefix=$(mktemp -d "$root/run.XXXXXX")
    cleanup() {
        WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
        rm -rf "$prefix"
    }
    trap cleanup EXIT
    trap 'exit 143' TERM INT
    from_template "$prefix"
fi

rc=0
WINEPREFIX=$prefix wine "$@" || rc=$?
exit "$rc"
