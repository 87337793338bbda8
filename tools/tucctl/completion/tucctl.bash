# tucctl bash completion: commands, account subcommands and fields, options and their values.
# Installed where bash-completion loads a command's completion from (completions/tucctl).

_tucctl() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="status grant draw reset strategy watch parse backup restore paths metrics account help"
    local globals="--json --host-dir --timeout --help --version"
    local fields="id pwd areacode cvalue"
    COMPREPLY=()

    # The value of an option that takes one.
    case $prev in
    --host-dir | --textfile)
        COMPREPLY=($(compgen -d -- "$cur"))
        return 0
        ;;
    --timeout | --repeat | --interval) return 0 ;;
    esac

    # The words before the cursor, options and their values left out; after "--" nothing is
    # an option and nothing is completed.
    local words=() i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        --) return 0 ;;
        --host-dir | --timeout | --repeat | --interval | --textfile) ((i++)) ;;
        -*) ;;
        *) words+=("$word") ;;
        esac
    done

    local command=${words[0]-}
    if [[ $cur == -* ]]; then
        local options=$globals
        case $command in
        draw) options+=" --repeat" ;;
        watch) options+=" --interval" ;;
        metrics) options+=" --textfile" ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return 0
    fi
    case ${#words[@]} in
    0) COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
    1)
        case $command in
        account) COMPREPLY=($(compgen -W "show get set unset" -- "$cur")) ;;
        restore) COMPREPLY=($(compgen -f -- "$cur")) ;;
        help) COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
        esac
        ;;
    2)
        if [[ $command == account && ${words[1]} =~ ^(get|set|unset)$ ]]; then
            COMPREPLY=($(compgen -W "$fields" -- "$cur"))
        fi
        ;;
    esac
    return 0
}
complete -F _tucctl tucctl
