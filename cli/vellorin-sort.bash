# bash completion for vellorin-sort

# Past the templates offered: the field begun last, the text before it kept
# ("{albumartist}/{year}-{al" gives "...{album}"). Reads cur, prefix and
# fields of _vellorin_sort.
_vellorin_sort_field()
{
    local open=${cur##*\{}
    if [[ ${#COMPREPLY[@]} -eq 0 && $cur == *\{* && $open != *\}* ]]; then
        COMPREPLY=($(compgen -W "$fields" -P "$prefix${cur%\{*}" -- "{$open"))
        compopt -o nospace 2>/dev/null
    fi
}

_vellorin_sort()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    # The option whose value is being completed, and a prefix the reply needs.
    # Bash splits "--tags=id" at the "=" (a word break) into "--tags", "=" and
    # "id"; without "=" among the word breaks it stays one word.
    local option=$prev prefix=""
    local fields="{artist} {albumartist} {album} {year} {genre} {disc} {track} {title}"
    if [[ $cur == "=" ]]; then
        cur=""
    elif [[ $prev == "=" && $COMP_CWORD -ge 2 ]]; then
        option=${COMP_WORDS[COMP_CWORD-2]}
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*}
        prefix=$option=
        cur=${cur#*=}
    fi

    case $option in
        --log|--undo)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -P "$prefix" -- "$cur"))
            return
            ;;
        --exclude)
            return   # a pattern of the user's own
            ;;
        --jobs)
            COMPREPLY=($(compgen -W "1 2 4 8" -P "$prefix" -- "$cur"))
            return
            ;;
        --layout)
            COMPREPLY=($(compgen -W "{artist} {albumartist}/{album} {artist}/{album} {genre}/{artist}
                {albumartist}/{album}/{disc}" -P "$prefix" -- "$cur"))
            _vellorin_sort_field
            return
            ;;
        --rename)
            # A name is the user's own text around fields (spaces, which a
            # reply could not hold unquoted): only the fields are offered.
            _vellorin_sort_field
            [[ ${#COMPREPLY[@]} -eq 0 && -z $cur ]] && COMPREPLY=($(compgen -W "$fields" -P "$prefix"))
            compopt -o nospace 2>/dev/null
            return
            ;;
        --tags)
            COMPREPLY=($(compgen -W "all id3v1" -P "$prefix" -- "$cur"))
            return
            ;;
    esac

    case $cur in
        -*)
            COMPREPLY=($(compgen -W "-m --move -n --dry-run -v --verbose -q --quiet --json
                --log --undo --tags= --album-artist --layout --rename --companions --keep-both --replace --audio-only --include-junk --exclude --jobs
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
