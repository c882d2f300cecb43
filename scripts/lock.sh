# Sourced by the set-up scripts: locks shared by set-ups that run at once on
# one machine (a run in one clone, a test in another), one file each, held
# with flock on a descriptor of this shell. The kernel lets go of a lock when
# the shell ends, killed or not. Whatever may outlive the shell (a build's
# compilers, a daemon a package starts) runs without the descriptors, or a
# killed set-up's orphans would go on holding its locks.

# The lock of apt's work (installing, the deb-src entry): a second set-up
# waits instead of failing on apt's own lock.
lock_apt_file=/run/lock/kestrun-apt.lock

[[ ${lock_held+set} ]] || lock_held=()

# lock_take VAR FILE MESSAGE: waits until this shell holds FILE's lock,
# printing MESSAGE first when another set-up has it; leaves the descriptor in
# VAR for lock_drop.
lock_take() {
    local fd
    mkdir -p "$(dirname "$2")"
    exec {fd}>>"$2"
    if ! flock -n "$fd"; then
        echo "$3" >&2
        flock "$fd"
    fi
    lock_held+=("$fd")
    printf -v "$1" '%s' "$fd"
}

# lock_drop FD: lets go of a lock that lock_take took.
lock_drop() {
    local fd=$1 i
    exec {fd}>&-
    for i in "${!lock_held[@]}"; do
        if [[ ${lock_held[i]} == "$fd" ]]; then
            unset 'lock_held[i]'
        fi
    done
}

# Closes every lock descriptor of this shell; meant for a subshell, whose
# children then inherit none.
lock_close_all() {
    local fd
    for fd in "${lock_held[@]}"; do
        exec {fd}>&-
    done
    lock_held=()
}

# lock_without COMMAND...: runs COMMAND holding none of this shell's locks.
lock_without() {
    (
        lock_close_all
        "$@"
    )
}
