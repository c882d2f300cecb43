# Sourced by ./scripts/setup --windows: OpenSSL's static libcrypto and libssl for
# MinGW-w64, cross-built from Debian's openssl source package. Only the tests
# link them (they sign release manifests with a key of their own and serve
# HTTPS on 127.0.0.1); the program speaks TLS through Schannel and checks
# signatures with code of its own. Sets KESTRUN_OPENSSL_PREFIX (empty when the
# source cannot be fetched; the Windows build then leaves those tests out) and
# records it in build/cross.env.

source "$(dirname "${BASH_SOURCE[0]}")/stage.sh"

openssl_build() {
    local prefix=$1 work=$2 dest=$3
    dpkg-source --no-check -x "$openssl_sources/openssl_${openssl_version#*:}.dsc" "$work/src" >/dev/null
    (
        cd "$work/src"
        # The posix compilers, as the rest of the Windows build uses.
        CC=gcc-posix ./Configure mingw64 no-shared no-tests --cross-compile-prefix=x86_64-w64-mingw32- \
            --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl"
        # The libraries and headers only: no openssl.exe, no manual pages.
        nice -n 10 make -j"$(nproc)" build_libs
        make install_dev DESTDIR="$dest"
    )
}

openssl_sources=$cross_cache/src/openssl
openssl_version=$(cross_fetch_newest openssl "$openssl_sources")

KESTRUN_OPENSSL_PREFIX=""
if [[ -z $openssl_version ]]; then
    echo "cross: openssl left out: Debian's source of openssl cannot be fetched; the Windows build goes without the tests that sign manifests" >&2
else
    cross_stage openssl "openssl $openssl_version
$(declare -f openssl_build)
$(x86_64-w64-mingw32-gcc-posix -dumpfullversion)" openssl_build
    KESTRUN_OPENSSL_PREFIX=$CROSS_PREFIX
fi
mkdir -p build && touch build/cross.env
sed -i '/^KESTRUN_OPENSSL_PREFIX=/d' build/cross.env
printf 'KESTRUN_OPENSSL_PREFIX=%q\n' "$KESTRUN_OPENSSL_PREFIX" >>build/cross.env
