# bash completion for vellorin-sort
_vellorin_sort()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}

    case $prev in
        --log|--undo)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --jobs)
            COMPREPLY=($(compgen -W "1 2 4 8" -- "$cur"))
            return
            ;;
        --layout)
            COMPREPLY=($(compgen -W "{artist} {albumartist}/{album} {artist}/{album} {genre}/{artist}" -- "$cur"))
            return
            ;;
        --tags)
            COMPREPLY=($(compgen -W "all id3v1" -- "$cur"))
            return
            ;;
    esac

    case $cur in
        --tags=*)
            COMPREPLY=($(compgen -W "all id3v1" -- "${cur#--tags=}"))
            return
            ;;
        -*)
            COMPREPLY=($(compgen -W "-m --move -n --dry-run -v --verbose -q --quiet --json
                --log --undo --tags= --album-artist --layout --companions --keep-both --replace --audio-only --jobs
                -h --help -V --version" -- "$cur"))
            [[ ${COMPREPLY-} == *= ]] && compopt -o nospace 2>/dev/null
            return
            ;;
    esac

    # The input and output folders.
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -d -- "$cur"))
}
complete -F _vellorin_sort vellorin-sort
