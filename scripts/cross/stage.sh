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

cross_cache=${KESTRUN_CROSS_CACHE:-/var/cache/kestrun}

cross_stage() {
    local name=$1 key_text=$2 build=$3
    local key
    key=$(printf '%s' "$key_text" | sha256sum | cut -c1-16)
    local prefix=$cross_cache/$name-$key
    CROSS_PREFIX=$prefix
    if [[ -f $prefix/.complete ]]; then
        echo "cross: $name ready ($prefix)"
        return 0
    fi
    mkdir -p "$cross_cache"
    local tmp log started=$SECONDS times
    tmp=$(mktemp -d "$cross_cache/.building-$name-XXXXXX")
    log=$cross_cache/$name-$key.log
    echo "cross: $name building (log $log)"
    mkdir -p "$tmp/work" "$tmp/dest"
    times=$(mktemp)
    # The time keyword counts every process the build waited for.
    if ! { TIMEFORMAT='%U %S'; time cross_build_logged "$log" "$build" "$prefix" "$tmp/work" "$tmp/dest"; } 2>"$times"; then
        echo "cross: $name FAILED after $((SECONDS - started)) s; its log: $log" >&2
        tail -20 "$log" >&2
        rm -rf "$tmp" "$times"
        return 1
    fi
    printf '%s\n' "$key_text" >"$tmp/dest$prefix/.recipe"
    touch "$tmp/dest$prefix/.complete"
    rm -rf "$prefix"
    mv "$tmp/dest$prefix" "$prefix"
    rm -rf "$tmp"
    echo "cross: $name built in $((SECONDS - started)) s, $(awk '{ printf "%d", $1 + $2 }' "$times") CPU-s ($prefix)"
    rm -f "$times"
}

# Runs BUILD_FUNCTION with its arguments in a strict subshell, its output in LOG.
cross_build_logged() {
    local log=$1
    shift
    ( set -euo pipefail; "$@" ) >"$log" 2>&1
}

# Debian's source packages need a deb-src entry, made from the machine's own
# entry rather than a written address. Every question about sources comes
# after it: on a machine that never had the entry, apt-cache showsrc fails.
cross_source_entry() {
    local sources=/etc/apt/sources.list.d/debian.sources
    local entry=/etc/apt/sources.list.d/kestrun-deb-src.sources
    [[ -f $sources ]] || entry=/etc/apt/sources.list.d/kestrun-deb-src.list
    [[ -f $entry ]] && return 0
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
    if ! apt-get update -qq; then
        rm -f "$entry"
        echo "setup: apt-get update failed, so the deb-src entry is taken back" >&2
        return 1
    fi
}

# The Debian source of a package, fetched once per machine.
cross_fetch_source() {
    local package=$1 into=$2
    cross_source_entry
    mkdir -p "$into"
    (cd "$into" && apt-get source --download-only -qq -o APT::Sandbox::User=root "$package" >/dev/null)
}

# The newest version of a source package that can be fetched (a mirror may
# lack the newest security upload), fetched once per machine; prints it, or
# nothing when no version can be fetched.
cross_fetch_newest() {
    local package=$1 into=$2 version
    for version in $({ apt-cache showsrc "$package" 2>/dev/null || true; } | awk '/^Version:/ { print $2 }' | sort -rV); do
        if [[ -f $into/.fetched-${package}_$version ]] \
            || { cross_fetch_source "$package=$version" "$into" >/dev/null 2>&1 \
                && touch "$into/.fetched-${package}_$version"; }; then
            echo "$version"
            return 0
        fi
    done
}

# The version Debian would fetch, for the cache key; nothing when there is
# none. Never fails: awk reads to the end, so apt-cache gets no broken pipe.
cross_source_version() {
    { apt-cache showsrc "$1" 2>/dev/null || true; } | awk '/^Version:/ && !v { v = $2 } END { print v }'
}
