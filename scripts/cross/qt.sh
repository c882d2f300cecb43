# Sourced by ./scripts/setup --windows: Qt's base modules (Core, Gui,
# Widgets, Network, Test) for MinGW-w64, cross-built from Debian's qt6-base
# source, the same version as the host Qt whose moc and rcc the build uses.
# Sets KESTRUN_QT_PREFIX.

# Only what the program links; no OpenGL (software rendering is enough), and
# Network speaks TLS through Schannel, so no OpenSSL is needed.
qt_configure_options=(
    -DCMAKE_BUILD_TYPE=Release -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF
    -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF
    # The +dfsg tarball lacks wintab.h, which tablet events need; with OpenGL
    # off, dynamicgl must be off too or the Windows platform plugin does not compile.
    -DFEATURE_tabletevent=OFF -DFEATURE_dynamicgl=OFF
    -DFEATURE_system_zlib=OFF -DINPUT_openssl=no -DFEATURE_schannel=ON
)

qt_build() {
    local prefix=$1 work=$2 dest=$3
    dpkg-source --no-check -x "$qt_sources/qt6-base_${qt_version#*:}.dsc" "$work/src"
    # Shared Qt DLLs, so no -static; no Wine: nothing runs while Qt builds.
    cat >"$work/toolchain.cmake" <<'CMAKE'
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
    cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_INSTALL_PREFIX="$prefix" "${qt_configure_options[@]}"
    # Niced: a shared machine stays responsive during the long compile.
    nice -n 10 cmake --build "$work/build" -j"$(nproc)"
    DESTDIR=$dest cmake --install "$work/build"
}

# The version Debian would fetch, fetched once per machine; a fetch cut short
# leaves no mark and is made again (apt keeps the files that are whole).
qt_sources=$cross_cache/src/qt6-base
cross_fetch_lock qt_fetch_lock "$qt_sources"
qt_version=$(cross_source_version qt6-base)
if [[ -z $qt_version ]]; then
    echo "cross: Debian's source of qt6-base is not known to apt" >&2
    return 1
fi
if [[ ! -f $qt_sources/.fetched-qt6-base_$qt_version ]]; then
    cross_fetch_source "qt6-base=$qt_version" "$qt_sources"
    touch "$qt_sources/.fetched-qt6-base_$qt_version"
fi
lock_drop "$qt_fetch_lock"
cross_stage qt "qt6-base $qt_version
$(declare -f qt_build)
${qt_configure_options[*]}
$(x86_64-w64-mingw32-g++-posix -dumpfullversion)" qt_build
KESTRUN_QT_PREFIX=$CROSS_PREFIX
