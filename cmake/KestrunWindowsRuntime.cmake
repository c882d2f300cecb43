# What a MinGW build linked against the cross-built Qt needs beside it to
# start: Qt's DLLs and plugins and the MinGW runtime DLLs that Qt's DLLs load
# (our own programs link the runtime statically). Copied at configure time.

get_target_property(kestrun_qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT kestrun_qt_core_dll)
    get_target_property(kestrun_qt_core_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(kestrun_qt_bin_dir "${kestrun_qt_core_dll}" DIRECTORY)
get_filename_component(kestrun_qt_plugin_dir "${kestrun_qt_bin_dir}/../plugins" ABSOLUTE)

set(kestrun_mingw_runtime_dlls "")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "The MinGW runtime ${dll} was not found beside ${CMAKE_CXX_COMPILER}")
    endif()
    get_filename_component(path "${path}" REALPATH)
    list(APPEND kestrun_mingw_runtime_dlls "${path}")
endforeach()

# Qt's own Russian texts (standard buttons, context menus), which the archive
# ships in translations beside the program: Qt's translations folder for a
# program without a qt.conf. The cross-built Qt has none; Debian's are the
# same Qt version.
find_file(KESTRUN_QT_RUSSIAN_TRANSLATION qtbase_ru.qm PATHS /usr/share/qt6/translations
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT KESTRUN_QT_RUSSIAN_TRANSLATION)
    message(FATAL_ERROR "Qt's qtbase_ru.qm was not found in /usr/share/qt6/translations (qt6-translations-l10n)")
endif()

# The program's own set: the window on the Windows platform, TLS through
# Schannel, the JPEG artwork.
set(KESTRUN_QT_RUNTIME_MODULES Core Gui Widgets Network)
set(KESTRUN_QT_RUNTIME_PLUGINS
    platforms/qwindows styles/qwindowsvistastyle tls/qschannelbackend tls/qcertonlybackend
    imageformats/qjpeg imageformats/qico imageformats/qgif)

# Copies the runtime and Qt's Russian texts into DIR; EXTRA_MODULES and
# EXTRA_PLUGINS add to the program's set (the tests need Qt Test and the
# offscreen platform).
function(kestrun_copy_qt_runtime dir)
    cmake_parse_arguments(ARG "" "" "EXTRA_MODULES;EXTRA_PLUGINS" ${ARGN})
    set(files ${kestrun_mingw_runtime_dlls})
    foreach(module IN LISTS KESTRUN_QT_RUNTIME_MODULES ARG_EXTRA_MODULES)
        list(APPEND files "${kestrun_qt_bin_dir}/Qt6${module}.dll")
    endforeach()
    file(COPY ${files} DESTINATION "${dir}")
    foreach(plugin IN LISTS KESTRUN_QT_RUNTIME_PLUGINS ARG_EXTRA_PLUGINS)
        get_filename_component(type "${plugin}" DIRECTORY)
        file(COPY "${kestrun_qt_plugin_dir}/${plugin}.dll" DESTINATION "${dir}/${type}")
    endforeach()
    file(COPY "${KESTRUN_QT_RUSSIAN_TRANSLATION}" DESTINATION "${dir}/translations")
endfunction()

# The offscreen platform too: the tests start the program from here with
# QT_QPA_PLATFORM=offscreen, and without it Qt stops on a fatal message box no
# one sees. The archive takes only the plugins it names.
kestrun_copy_qt_runtime("${CMAKE_BINARY_DIR}/app" EXTRA_PLUGINS platforms/qoffscreen)
# Every test program is built into one folder with the runtime beside it, as
# the program is: Qt finds its plugins beside the program (under Wine it
# ignored QT_PLUGIN_PATH).
set(KESTRUN_TEST_RUNTIME_DIR "${CMAKE_BINARY_DIR}/tests/runtime")
kestrun_copy_qt_runtime("${KESTRUN_TEST_RUNTIME_DIR}"
    EXTRA_MODULES Test EXTRA_PLUGINS platforms/qoffscreen platforms/qminimal)
