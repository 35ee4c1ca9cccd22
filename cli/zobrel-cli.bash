# bash completion of zobrel-cli: its commands, each command's options, and
# image files (.sav, .dsk in any case) where the command wants an image.
# tests/cli/docs.sh checks the commands and options against --help.

# Adds the folders and image files that start with $1.
_zobrel_cli_images()
{
    local IFS=$'\n'
    # compgen -X drops what matches; '!' turns that into keeping it, and
    # the bracket pairs make the extension's case not matter.
    COMPREPLY+=($(compgen -d -- "$1")
        $(compgen -f -X '!*.[sS][aA][vV]' -- "$1")
        $(compgen -f -X '!*.[dD][sS][kK]' -- "$1"))
    compopt -o filenames 2>/dev/null
}

# Adds the host files and folders that start with $1.
_zobrel_cli_files()
{
    local IFS=$'\n'
    COMPREPLY+=($(compgen -f -- "$1"))
    compopt -o filenames 2>/dev/null
}

_zobrel_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="ls info put get rm rmlfn mkdir rmdir mv attrib label cat new export import check mount"
    local global_options="-v --wait --help --version"
    COMPREPLY=()

    # The command, and how many operands (the image among them) stand
    # before the word being completed.
    local command="" operands=0 ended="" i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -z $command ]]; then
            case $word in
                --wait) ((i++)) ;;
                -*) ;;
                *) command=$word ;;
            esac
        elif [[ -z $ended ]]; then
            case $word in
                --) ended=1 ;;
                -d | -l | -o | --wait) ((i++)) ;;
                [-+]?*) ;;
                *) ((operands++)) ;;
            esac
        else
            ((operands++))
        fi
    done

    if [[ -z $command ]]; then
        case $prev in
            --wait) return ;;
        esac
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$global_options" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    # Values of options: a folder of the host for get -o, "ro" for mount -o;
    # seconds, a label and a folder inside the image are the user's to type.
    if [[ -z $ended ]]; then
        case $prev in
            -o)
                if [[ $command == mount ]]; then
                    COMPREPLY=($(compgen -W "ro" -- "$cur"))
                else
                    local IFS=$'\n'
                    COMPREPLY=($(compgen -d -- "$cur"))
                    compopt -o filenames 2>/dev/null
                fi
                return ;;
            -d | -l | --wait) return ;;
        esac
    fi

    local options
    case $command in
        ls) options="-d --json --long-names" ;;
        info | check) options="--json" ;;
        put) options="-d -r --long-names" ;;
        get) options="-d -o -r" ;;
        rm) options="-d -r" ;;
        rmlfn) options="-d" ;;
        mkdir) options="-p" ;;
        rmdir | mv | label | cat | export) options="" ;;
        attrib) options="+r -r +h -h +s -s +a -a" ;;
        new) options="-l --force" ;;
        import) options="--force" ;;
        mount) options="-o -f" ;;
        *) return ;;
    esac
    if [[ -z $ended && $cur == [-+]* ]]; then
        COMPREPLY=($(compgen -W "$options -v --wait --help" -- "$cur"))
        return
    fi

    # Operands: the image first (import reads a flat file first, then writes
    # the image), host files where the command reads or writes them, a host
    # folder as the mount point. Names inside the image are not offered.
    case $command:$operands in
        import:0 | export:1 | put:[1-9]*) _zobrel_cli_files "$cur" ;;
        import:1 | *:0) _zobrel_cli_images "$cur" ;;
        mount:1)
            local IFS=$'\n'
            COMPREPLY=($(compgen -d -- "$cur"))
            compopt -o filenames 2>/dev/null ;;
    esac
}
complete -F _zobrel_cli zobrel-cli
