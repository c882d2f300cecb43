# Sourced by ./scripts/setup --windows: the libraries of kestrun-ipa-inspect for
# MinGW-w64 (libplist, libzip), each cross-built from Debian's source package
# into one prefix of the per-machine cache; zlib is Debian's own MinGW build
# (libz-mingw-w64-dev). The device listing's libraries (libusbmuxd,
# libimobiledevice, and OpenSSL for them) are not built: the mirror has no
# source of the first two, and the Windows inspector goes without the listing
# (tools/inspector/CMakeLists.txt). All of them are
# DLLs: the LGPL libraries stay replaceable, and the Tools folder ships the
# same files the tests load. Sets KESTRUN_INSPECTOR_PREFIX (empty when a source
# package cannot be fetched; the Windows build then leaves the inspector out)
# and records it in build/cross.env.

source "$(dirname "${BASH_SOURCE[0]}")/stage.sh"

inspector_host=x86_64-w64-mingw32
inspector_packages=(libplist libzip)

# The posix compilers (std::mutex); shared libraries, so no -static.
inspector_toolchain() {
    cat <<'CMAKE'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER   x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
CMAKE
}

# One library: its time goes to the log and to the setup output.
inspector_step() {
    local name=$1 started=$SECONDS cpu
    shift
    cpu=$(mktemp)
    exec 4>&2
    { TIMEFORMAT='%U %S'; time "$@" 2>&4; } 2>"$cpu"
    echo "cross:   $name built in $((SECONDS - started)) s, $(awk '{ printf "%d", $1 + $2 }' "$cpu") s CPU" \
        | tee -a "$inspector_times"
    rm -f "$cpu"
}

# Autotools projects of the libimobiledevice family: no Python bindings,
# no documentation, only the libraries' DLLs and import libraries.
inspector_autotools() {
    local src=$1 prefix=$2 dest=$3
    shift 3
    (
        cd "$src"
        # A release tarball has its configure; a snapshot only configure.ac.
        [[ -x configure ]] || autoreconf -fi
        PKG_CONFIG_LIBDIR="$dest$prefix/lib/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$dest" \
            ./configure --host=$inspector_host --prefix="$prefix" --enable-shared --disable-static \
            --without-cython CC=$inspector_host-gcc-posix CXX=$inspector_host-g++-posix "$@"
        nice -n 10 make -j4
        make install DESTDIR="$dest"
        # libtool would link the next library against the final path, which
        # does not exist before the whole prefix is moved into place.
        find "$dest$prefix/lib" -name '*.la' -delete
    )
}

inspector_build() {
    local prefix=$1 work=$2 dest=$3
    local src=$work/src nproc_build=4
    mkdir -p "$src"
    inspector_toolchain >"$work/toolchain.cmake"
    for package in "${inspector_packages[@]}"; do
        local version_var=inspector_version_$package
        dpkg-source --no-check -x "$inspector_sources/${package}_${!version_var}.dsc" "$src/$package" >/dev/null
    done

    inspector_libzip() {
        # Reading only: no encryption back ends, no bzip2/lzma, no tools.
        cmake -S "$src/libzip" -B "$work/libzip" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=ON \
            -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
            -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
            -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
        nice -n 10 cmake --build "$work/libzip" -j$nproc_build
        DESTDIR=$dest cmake --install "$work/libzip"
    }
    inspector_step libzip inspector_libzip
    inspector_step libplist inspector_autotools "$src/libplist" "$prefix" "$dest"

    # zlib and the licence texts travel with the prefix, so packaging needs
    # nothing else from the sources.
    install -D -m 0644 /usr/$inspector_host/lib/zlib1.dll "$dest$prefix/bin/zlib1.dll"
    local licences=$dest$prefix/share/licenses
    mkdir -p "$licences"
    cp "$src/libzip/LICENSE" "$licences/libzip.txt"
    cp "$src/libplist/COPYING.LESSER" "$licences/libplist.txt" 2>/dev/null \
        || cp "$src/libplist/COPYING" "$licences/libplist.txt"
    cp /usr/share/doc/libz-mingw-w64/copyright "$licences/zlib.txt"
    # Build-time leftovers that nothing loads.
    rm -rf "$dest$prefix/share/man" "$dest$prefix/share/doc"
}

inspector_fetch() {
    cross_fetch_newest "$1" "$inspector_sources"
}

inspector_sources=$cross_cache/src/inspector
inspector_key="$(declare -f inspector_toolchain inspector_step inspector_autotools inspector_build)
$(x86_64-w64-mingw32-gcc-posix -dumpfullversion) $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"
inspector_missing=()
for package in "${inspector_packages[@]}"; do
    version=$(inspector_fetch "$package")
    [[ -n $version ]] || inspector_missing+=("$package")
    inspector_key+=$'\n'"$package $version"
    # Only the fetched version's .dsc in the build's sources.
    eval "inspector_version_$package=\${version#*:}"
done

KESTRUN_INSPECTOR_PREFIX=""
if ((${#inspector_missing[@]})); then
    echo "cross: inspector-libs left out: Debian's source of ${inspector_missing[*]} cannot be fetched; the Windows build goes without kestrun-ipa-inspect" >&2
else
    inspector_times=$(mktemp)
    cross_stage inspector-libs "$inspector_key" inspector_build
    cat "$inspector_times"
    rm -f "$inspector_times"
    KESTRUN_INSPECTOR_PREFIX=$CROSS_PREFIX
fi
mkdir -p build && touch build/cross.env
sed -i '/^KESTRUN_INSPECTOR_PREFIX=/d' build/cross.env
printf 'KESTRUN_INSPECTOR_PREFIX=%q\n' "$KESTRUN_INSPECTOR_PREFIX" >>build/cross.env
