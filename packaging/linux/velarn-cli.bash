# bash completion for velarn-cli: commands, their options and the file types
# each one reads (bash-completion turns extglob on for the patterns).
_velarn_cli() {
    local cur prev command
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}

    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "shots process merge stations compare export serial geomag qa uncertainty --help --version" -- "$cur"))
        return
    fi
    command=${COMP_WORDS[1]}

    case $prev in
        --settings) COMPREPLY=($(compgen -f -X '!*.ini' -- "$cur")); compopt -o filenames plusdirs 2>/dev/null; return ;;
        --data-dir) COMPREPLY=($(compgen -d -- "$cur")); compopt -o filenames 2>/dev/null; return ;;
        --format) COMPREPLY=($(compgen -W "A W" -- "$cur")); return ;;
        --prefer) COMPREPLY=($(compgen -W "raw edt" -- "$cur")); return ;;
        --result-name|--collar-at|--every|--at|--interval|--lat|--lon|--height|--date) return ;;
        --survey) COMPREPLY=($(compgen -f -- "$cur")); compopt -o filenames 2>/dev/null; return ;;
        --collar) [ "$command" = export ] && { COMPREPLY=($(compgen -f -- "$cur")); compopt -o filenames 2>/dev/null; }; return ;;
        --length-unit) COMPREPLY=($(compgen -W "m ft" -- "$cur")); return ;;
        --port) COMPREPLY=($(compgen -f -- "${cur:-/dev/tty}")); compopt -o filenames 2>/dev/null; return ;;
        --baud) COMPREPLY=($(compgen -W "1200 2400 4800 9600 19200 38400 57600 115200" -- "$cur")); return ;;
        --data-bits) COMPREPLY=($(compgen -W "7 8" -- "$cur")); return ;;
        --parity) COMPREPLY=($(compgen -W "none odd even" -- "$cur")); return ;;
        --stop-bits) COMPREPLY=($(compgen -W "1 1.5 2" -- "$cur")); return ;;
        --utm-zone) COMPREPLY=($(compgen -W "{1..60}N {1..60}S" -- "$cur")); return ;;
        --model) COMPREPLY=($(compgen -W "iscwsa-mwd-rev5 iscwsa-mwd-rev4" -- "$cur")); return ;;
        --model-file) COMPREPLY=($(compgen -f -X '!*.@(csv|CSV)' -- "$cur")); compopt -o filenames plusdirs 2>/dev/null; return ;;
        --azimuth-ref) COMPREPLY=($(compgen -W "true grid" -- "$cur")); return ;;
        --first-interval) COMPREPLY=($(compgen -W "full half" -- "$cur")); return ;;
        --btotal|--dip|--declination|--g|--convergence|--tortuosity|--sigma|--import-format) return ;;
    esac

    local options files
    case $command in
        shots) options="--settings"; files='!*.@(raw|edt|RAW|EDT)' ;;
        process) options="--settings --data-dir --result-name --format --prefer --yes"
                 files='!*.@(raw|edt|RAW|EDT)' ;;
        merge) options="--settings"; files='!*.@(out|OUT)' ;;
        stations) options="--settings --every --at --collar --length-unit"
                  files='!*.@(raw|edt|csv|txt|RAW|EDT|CSV|TXT)' ;;
        compare) options="--settings --collar --length-unit"
                 files='!*.@(raw|edt|csv|txt|RAW|EDT|CSV|TXT)' ;;
        export) options="--settings --collar --survey --interval --collar-at --length-unit"
                files='!*.@(raw|edt|csv|txt|RAW|EDT|CSV|TXT)' ;;
        qa) options="--settings --csv --lat --lon --height --date"; files='!*.@(raw|edt|RAW|EDT)' ;;
        uncertainty) options="--settings --model --model-file --btotal --dip --declination --g
                              --azimuth-ref --convergence --tortuosity --first-interval --sigma
                              --terms --import-format --length-unit --collar"
                     files='!*.@(raw|edt|csv|txt|RAW|EDT|CSV|TXT)' ;;
        geomag) COMPREPLY=($(compgen -W "--lat --lon --height --date --utm-zone" -- "$cur")); return ;;
        serial) COMPREPLY=($(compgen -W "--port --baud --data-bits --parity --stop-bits" -- "$cur")); return ;;
        *) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        compopt -o filenames plusdirs 2>/dev/null
        COMPREPLY=($(compgen -f -X "$files" -- "$cur"))
    fi
}
complete -F _velarn_cli velarn-cli
