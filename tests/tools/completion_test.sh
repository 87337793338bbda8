#!/usr/bin/env bash
# completion_test.sh COMPLETION - drives tucctl's bash completion function as bash would on a
# Tab: for each command line (the cursor at its end), the words offered.
set -uo pipefail
source "$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/hostA" "$scratch/hostB"
touch "$scratch/not-a-dir"
failed=0

# expect "WORDS BEFORE THE CURSOR" "WORD AT THE CURSOR" "OFFERED, SORTED"
expect() {
    local line=$1 cur=$2 want=$3
    read -ra COMP_WORDS <<<"tucctl $line"
    COMP_WORDS+=("$cur")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _tucctl
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
    if [[ $got != "$want" ]]; then
        printf 'tucctl %s%s<Tab>: offered "%s", expected "%s"\n' "${line:+$line }" "$cur" "$got" "$want"
        failed=$((failed + 1))
    fi
}

all="account backup draw grant help metrics parse paths reset restore status strategy watch"
expect "" "" "$all"
expect "" "s" "status strategy"
expect "" "re" "reset restore"
expect "restore" "$scratch/no" "$scratch/not-a-dir"
expect "--json" "st" "status strategy"
expect "--timeout 5" "" "$all"
expect "--host-dir $scratch/hostA" "me" "metrics"
expect "" "--" "--help --host-dir --json --timeout --version"
expect "draw 5" "--re" "--repeat"
expect "watch" "--" "--help --host-dir --interval --json --timeout --version"
expect "status" "--re" ""
expect "metrics" "--t" "--textfile --timeout"
expect "metrics --textfile" "$scratch/ho" "$scratch/hostA $scratch/hostB"
expect "metrics --textfile $scratch/hostA" "--j" "--json"
expect "account" "" "get set show unset"
expect "--json account" "s" "set show"
expect "account" "u" "unset"
expect "account unset" "" "areacode cvalue id pwd"
expect "account get" "" "areacode cvalue id pwd"
expect "account set" "p" "pwd"
expect "account set --json" "c" "cvalue"
expect "account show" "" ""
expect "account set id" "" ""
expect "help" "w" "watch"
expect "grant" "" ""
expect "draw 5 --repeat" "" ""
expect "--timeout" "" ""
expect "" "--host-dir" "--host-dir"
expect "--host-dir" "$scratch/ho" "$scratch/hostA $scratch/hostB"
expect "--host-dir" "$scratch/no" ""
expect "strategy --" "" ""

if ((failed)); then
    echo "$failed completions wrong"
    exit 1
fi
echo "every completion as expected"
