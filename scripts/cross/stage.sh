# Sourced by the cross-dependency scripts. One stage builds one thing for
# Windows into the per-machine cache, keyed by what it is built from:
#   cross_stage NAME KEY_TEXT BUILD_FUNCTION
# KEY_TEXT names everything the result depends on (source versions, the
# recipe); it is hashed into the folder name, so a changed recipe builds anew
# and an unchanged one is reused by every clone on the machine.
# BUILD_FUNCTION is called as `BUILD_FUNCTION PREFIX WORK DESTDIR`: it builds
# in WORK and installs with the final PREFIX baked in, but under DESTDIR
# (the usual DESTDIR convention). Only a build that ended well is moved into
# place, so a cut-short build is never reused. Sets CROSS_PREFIX.
# Set-ups that run at once build a stage once: the others wait for it and
# reuse it. Call cross_stage as a command of its own, not under if, && or ||.

source "$(dirname "${BASH_SOURCE[0]}")/../lock.sh"

cross_cache=${KESTRUN_CROSS_CACHE:-/var/cache/kestrun}

cross_stage() {
    local name=$1 key_text=$2 build=$3
    local key
    key=$(printf '%s' "$key_text" | sha256sum | cut -c1-16)
    local prefix=$cross_cache/$name-$key
    CROSS_PREFIX=$prefix
    # Bash ignores set -e in whatever runs under if, while, !, && or ||, even
    # in a subshell that sets it anew: a failed build step would go on, and a
    # build whose last step ended well would be kept.
    local ignored
    ignored=$( (set -e; false; echo yes); true )
    if [[ -n $ignored ]]; then
        echo "cross: $name: cross_stage is called under a condition, where a failed build step goes unnoticed" >&2
        return 2
    fi
    # One set-up builds a stage while others wait for it and then reuse it:
    # the lock is held from the look for a finished stage to its move into
    # place, and a finished stage is never replaced.
    local lock
    mkdir -p "$cross_cache"
    lock_take lock "$prefix.lock" "cross: $name: waiting for another set-up's build of $name"
    if [[ -f $prefix/.complete ]]; then
        lock_drop "$lock"
        echo "cross: $name ready ($prefix)"
        return 0
    fi
    # What a set-up killed while building this stage left; none of it is in
    # use, as only a finished stage is. Its orphaned compilers may still write
    # there, so what cannot be removed yet is left.
    rm -rf "$prefix" "$cross_cache/.building-$name-$key-"* 2>/dev/null || true
    local tmp log times started=$SECONDS status=0 errexit=$-
    tmp=$(mktemp -d "$cross_cache/.building-$name-$key-XXXXXX")
    log=$cross_cache/$name-$key.log
    echo "cross: $name building (log $log)"
    mkdir -p "$tmp/work" "$tmp/dest"
    times=$(mktemp)
    # Not under a condition (see above), so that the build's own set -e holds.
    # The time keyword counts every process the build waited for.
    set +e
    { TIMEFORMAT='%U %S'; time cross_build_logged "$log" "$build" "$prefix" "$tmp/work" "$tmp/dest"; } 2>"$times"
    status=$?
    if [[ $errexit == *e* ]]; then
        set -e
    fi
    if ((status == 0)) && [[ ! -d $tmp/dest$prefix ]]; then
        echo "cross: $build installed nothing under $prefix" >>"$log"
        status=1
    fi
    if ((status != 0)); then
        echo "cross: $name FAILED after $((SECONDS - started)) s; its log: $log" >&2
        tail -20 "$log" >&2
        rm -rf "$tmp" "$times"
        lock_drop "$lock"
        return 1
    fi
    printf '%s\n' "$key_text" >"$tmp/dest$prefix/.recipe"
    touch "$tmp/dest$prefix/.complete"
    mv "$tmp/dest$prefix" "$prefix"
    lock_drop "$lock"
    rm -rf "$tmp"
    echo "cross: $name built in $((SECONDS - started)) s, $(awk '{ printf "%d", $1 + $2 }' "$times") CPU-s ($prefix)"
    rm -f "$times"
}

# Runs BUILD_FUNCTION with its arguments in a strict subshell, its output in
# LOG. The subshell holds no lock: a killed set-up's compilers must not keep
# the stage locked.
cross_build_logged() {
    local log=$1
    shift
    (
        lock_close_all
        set -euo pipefail
        "$@"
    ) >"$log" 2>&1
}

# Debian's source packages need a deb-src entry, made from the machine's own
# entry rather than a written address. Every question about sources comes
# after it: on a machine that never had the entry, apt-cache showsrc fails.
cross_source_entry() {
    local sources=/etc/apt/sources.list.d/debian.sources
    local entry=/etc/apt/sources.list.d/kestrun-deb-src.sources
    [[ -f $sources ]] || entry=/etc/apt/sources.list.d/kestrun-deb-src.list
    # Under apt's lock: another set-up may have made the entry and not yet
    # brought its lists.
    local lock
    lock_take lock "$lock_apt_file" "setup: waiting for another set-up's work with apt"
    if [[ -f $entry ]]; then
        lock_drop "$lock"
        return 0
    fi
    echo "setup: adding a deb-src entry for Debian's sources of Qt, OpenSSL, libplist and libzip, and updating apt's lists"
    if [[ -f $sources ]]; then
        sed 's/^Types: deb$/Types: deb-src/' "$sources" >"$entry.new"
    else
        # A machine still on the one-line format.
        grep -h '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
            | sed 's/^deb /deb-src /' >"$entry.new" || true
    fi
    mv "$entry.new" "$entry"
    # An entry whose lists never arrived would be taken as done next time.
    if ! lock_without apt-get update -qq; then
        rm -f "$entry"
        lock_drop "$lock"
        echo "setup: apt-get update failed, so the deb-src entry is taken back" >&2
        return 1
    fi
    lock_drop "$lock"
}

# The Debian source of a package, fetched into INTO; its caller holds
# INTO's lock (cross_fetch_lock).
cross_fetch_source() {
    local package=$1 into=$2
    cross_source_entry
    mkdir -p "$into"
    (
        lock_close_all
        cd "$into" && apt-get source --download-only -qq -o APT::Sandbox::User=root "$package" >/dev/null
    )
}

# cross_fetch_lock VAR INTO: one set-up at a time fetches into a sources
# folder; another waits rather than reading files still being written.
cross_fetch_lock() {
    lock_take "$1" "$2.lock" "cross: waiting for another set-up's fetch into $2"
}

# The newest version of a source package that can be fetched (a mirror may
# lack the newest security upload), fetched once per machine; prints it, or
# nothing when no version can be fetched. A fetch cut short leaves no mark
# and is made again.
cross_fetch_newest() {
    local package=$1 into=$2 version found="" lock
    cross_fetch_lock lock "$into"
    for version in $({ apt-cache showsrc "$package" 2>/dev/null || true; } | awk '/^Version:/ { print $2 }' | sort -rV); do
        if [[ -f $into/.fetched-${package}_$version ]] \
            || { cross_fetch_source "$package=$version" "$into" >/dev/null 2>&1 \
                && touch "$into/.fetched-${package}_$version"; }; then
            found=$version
            break
        fi
    done
    lock_drop "$lock"
    [[ -z $found ]] || echo "$found"
}

# The version Debian would fetch, for the cache key; nothing when there is
# none. Never fails: awk reads to the end, so apt-cache gets no broken pipe.
cross_source_version() {
    { apt-cache showsrc "$1" 2>/dev/null || true; } | awk '/^Version:/ && !v { v = $2 } END { print v }'
}
