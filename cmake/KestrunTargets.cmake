# One library per top-level folder. CORE sources include no Qt header and are
# built everywhere (also for Windows with MinGW and for the fuzzers); QT
# sources only where Qt is available. WIN and POSIX pick the platform half.
function(kestrun_library name)
    cmake_parse_arguments(ARG "" "" "CORE;QT;WIN;POSIX;CORE_LIBS;QT_LIBS" ${ARGN})
    set(sources ${ARG_CORE})
    if(WIN32)
        list(APPEND sources ${ARG_WIN})
    else()
        list(APPEND sources ${ARG_POSIX})
    endif()
    if(KESTRUN_WITH_QT)
        list(APPEND sources ${ARG_QT})
    endif()
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC kestrun_common ${ARG_CORE_LIBS})
    if(KESTRUN_WITH_QT AND ARG_QT_LIBS)
        target_link_libraries(${name} PUBLIC ${ARG_QT_LIBS})
    endif()
endfunction()

# A GoogleTest executable registered with CTest. QT marks a test that needs Qt
# (skipped without it); every test runs offscreen and with private folders.
# SUFFIX tells apart the cases of a program built twice (say, for a scale).
function(kestrun_test name)
    cmake_parse_arguments(ARG "QT" "TIMEOUT;SUFFIX" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
    if(ARG_QT AND NOT KESTRUN_WITH_QT)
        return()
    endif()
    if(KESTRUN_FUZZ)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    if(KESTRUN_TEST_RUNTIME_DIR)
        # Beside the Qt DLLs and plugins (see KestrunWindowsRuntime).
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KESTRUN_TEST_RUNTIME_DIR}")
    endif()
    target_link_libraries(${name} PRIVATE kestrun_test_support ${ARG_LIBS} GTest::gtest GTest::gmock)
    if(NOT ARG_QT)
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    if(ARG_QT)
        target_link_libraries(${name} PRIVATE kestrun_test_support_qt Qt6::Test)
    endif()
    add_dependencies(${name} kestrun_fake_tool)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    # No test reaches the real service server: unless a test points it at a
    # loopback server of its own, the address is a loopback port where
    # nothing listens.
    # The test's own limit tells its hang watch when to report (see hang_watch.h).
    set(environment QT_QPA_PLATFORM=offscreen KESTRUN_SERVICE_URL=http://127.0.0.1:9
        KESTRUN_TEST_TIMEOUT=${ARG_TIMEOUT} ${ARG_ENVIRONMENT})
    # Wine passes no QT_ variable from the host to a Windows program: under
    # Wine they travel renamed, and the Qt tests' main puts them back.
    set(KESTRUN_WINE_RUN "")
    if(WIN32 AND CMAKE_CROSSCOMPILING)
        set(KESTRUN_WINE_RUN "${PROJECT_SOURCE_DIR}/scripts/wine-run;")
        set(renamed ${environment})
        list(FILTER renamed INCLUDE REGEX "^QT_")
        list(TRANSFORM renamed PREPEND KESTRUN_WINE_)
        list(APPEND environment ${renamed})
    endif()
    # gtest_discover_tests keeps only the first entry of a list-valued
    # ENVIRONMENT property. Starting the program through env keeps them all,
    # for the discovery run too (and goes in front of Wine when cross-building).
    find_program(KESTRUN_ENV_PROGRAM env REQUIRED NO_CMAKE_FIND_ROOT_PATH)
    set_target_properties(${name} PROPERTIES
        CROSSCOMPILING_EMULATOR "${KESTRUN_ENV_PROGRAM};${environment};${KESTRUN_WINE_RUN}${CMAKE_CROSSCOMPILING_EMULATOR}")
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_SUFFIX "${ARG_SUFFIX}"
        PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# A libFuzzer target, built only in the fuzz build. CORPUS is a folder of
# seed inputs (optional).
function(kestrun_fuzzer name)
    cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
    if(NOT KESTRUN_FUZZ)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES KESTRUN_CORPUS "${ARG_CORPUS}")
    set_property(GLOBAL APPEND PROPERTY KESTRUN_FUZZERS ${name})
endfunction()

# A Google Benchmark program: built on request, never part of the test run.
function(kestrun_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT KESTRUN_BENCHMARKS OR KESTRUN_FUZZ OR CMAKE_CROSSCOMPILING)
        return()
    endif()
    find_package(benchmark REQUIRED)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE kestrun_test_support ${ARG_LIBS} benchmark::benchmark)
    add_dependencies(${name} kestrun_fake_tool)
endfunction()

# The list of fuzz targets with their seed folders, for the test script.
function(kestrun_write_fuzzer_list)
    get_property(fuzzers GLOBAL PROPERTY KESTRUN_FUZZERS)
    set(lines "")
    foreach(fuzzer IN LISTS fuzzers)
        get_target_property(corpus ${fuzzer} KESTRUN_CORPUS)
        string(APPEND lines "$<TARGET_FILE:${fuzzer}> ${corpus}\n")
    endforeach()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${lines}")
endfunction()
