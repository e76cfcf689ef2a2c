# bash completion for halotrim-batch: its options, the values of --key and --report, and
# BMP and PNG files and folders.

_halotrim_batch()
{
    local cur prev words cword split
    _init_completion -s || return

    local long='--key --deviation --connected --out-dir --in-place --output --force --dry-run --check
        --sync --transparent --recursive --files-from --null --max-pixels --report= --verbose --quiet
        --mask-dir --preview-dir --jobs --help --version'
    local short='-k -d -o -i -n -r -0 -v -q -j -h -V'
    # Pictures by their extension in any case (the tool reads any file by its content, but a
    # walk takes these), and folders.
    local pictures='[bB][mM][pP]|[pP][nN][gG]'

    local i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            _filedir "$pictures"
            return
        fi
    done

    # The option whose value is being typed: a long option may be shortened to a prefix that
    # no other shares (--out-d, --rep=), and a cluster of short options (-rqo) ends in the one
    # that takes the value.
    local option=$prev word
    if [[ $option == --?* ]]; then
        local -a matches=()
        for word in ${long//=/}; do
            if [[ $word == "$option" ]]; then
                matches=("$word")
                break
            fi
            [[ $word == "$option"* ]] && matches+=("$word")
        done
        ((${#matches[@]} == 1)) && option=${matches[0]}
    elif [[ $option == -[!-]* ]]; then
        for ((i = 1; i < ${#option}; i++)); do
            case ${option:i:1} in
                [kdoj])
                    # The rest of the cluster, if any, is this option's value.
                    if ((i == ${#option} - 1)); then
                        option=-${option:i:1}
                    else
                        option=
                    fi
                    break
                    ;;
            esac
        done
    fi

    case $option in
        -k | --key)
            COMPREPLY=($(compgen -W 'corner auto' -- "$cur"))
            return
            ;;
        --report)
            COMPREPLY=($(compgen -W 'text json' -- "$cur"))
            return
            ;;
        -o | --out-dir | --mask-dir | --preview-dir)
            _filedir -d
            return
            ;;
        --output)
            _filedir "$pictures"
            return
            ;;
        --files-from)
            _filedir
            return
            ;;
        -d | --deviation | -j | --jobs | --max-pixels)
            # Numbers: nothing to offer.
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$long $short" -- "$cur"))
        # An option written with its value after "=" gets no space after it.
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi
    _filedir "$pictures"
} &&
    complete -F _halotrim_batch halotrim-batch
