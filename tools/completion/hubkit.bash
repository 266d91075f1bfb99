# bash completion for hubkit. The commands and flags are read from the command's own help when
# they are completed, so they are always those of the hubkit that runs; values of flags are
# completed as file names, and the few with fixed choices as those.
_hubkit() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur="${COMP_WORDS[COMP_CWORD]}"
        prev="${COMP_WORDS[COMP_CWORD-1]}"
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi
    local hubkit="${words[0]}"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            -*) ;;
            *) command="${words[i]}"; break ;;
        esac
    done

    if [[ -z "$command" ]]; then
        local commands
        commands="$("$hubkit" --help 2>/dev/null | awk '/^Subcommands:/ {on=1; next} on && /^  [a-z]/ {print $1} on && /^$/ {exit}')"
        COMPREPLY=($(compgen -W "$commands --help --version --verbose" -- "$cur"))
        return
    fi
    if [[ "$command" == help ]]; then
        COMPREPLY=($(compgen -W "$("$hubkit" --help 2>/dev/null | awk '/^Subcommands:/ {on=1; next} on && /^  [a-z]/ {print $1} on && /^$/ {exit}')" -- "$cur"))
        return
    fi
    case "$prev" in
        --clock) COMPREPLY=($(compgen -W "real virtual" -- "$cur")); return ;;
        --log-level) COMPREPLY=($(compgen -W "error warning info debug" -- "$cur")); return ;;
        --log-time) COMPREPLY=($(compgen -W "start wall" -- "$cur")); return ;;
        --platform) COMPREPLY=($(compgen -W "android ios" -- "$cur")); return ;;
        --channel) COMPREPLY=($(compgen -W "test production" -- "$cur")); return ;;
        --stop-at) COMPREPLY=($(compgen -W "play-button main-page scene:" -- "$cur")); return ;;
    esac
    if [[ "$cur" == -* ]]; then
        local flags
        flags="$("$hubkit" help "$command" 2>/dev/null | grep -oE -- '(^|[ ,])--[a-z][a-z0-9-]*' | sed 's/^[ ,]//' | sort -u)"
        COMPREPLY=($(compgen -W "$flags" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -o bashdefault -F _hubkit hubkit
