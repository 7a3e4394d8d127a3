# How every test is registered with CTest, in the Linux build (tests/) and in the
# Windows build (tests/windows/) alike: tavolin_add_test below.
#
# A JUCE assertion or a leaked object only prints a line, so the output is
# searched for those as well (and, on Linux, for the sanitizers' reports).
set (TAVOLIN_TEST_FAILURES "JUCE Assertion failure;Leaked objects detected;\\*\\*\\* Leaked objects")
if (NOT WIN32)
    list (APPEND TAVOLIN_TEST_FAILURES "ERROR: AddressSanitizer;ERROR: LeakSanitizer;WARNING: ThreadSanitizer;runtime error:")
endif()

# Every test runs with an X server of its own.
set (TAVOLIN_WITH_XVFB ${PROJECT_SOURCE_DIR}/tests/support/with_xvfb.sh)

# Builds every in-process test program and nothing else (the ThreadSanitizer
# tree runs only these).
add_custom_target (unit_tests)

# Every test program's main(), support/TestMain.cpp, compiled once for each
# kind of program (CORE or GUI) and linked into all programs of that kind.
add_library (tavolin_test_main_core OBJECT ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
target_link_libraries (tavolin_test_main_core PRIVATE tavolin_test_core)
tavolin_code (tavolin_test_main_core core)

add_library (tavolin_test_main_gui OBJECT ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
target_link_libraries (tavolin_test_main_gui PRIVATE tavolin_test_support)
tavolin_code (tavolin_test_main_gui gui)

# tavolin_add_test (NAME name SOURCES files... [LIBS libraries...] [CORE] [NO_DISPLAY] [LOOPBACK] [LINES]
#                   [TIMEOUT seconds] [SKIP_RETURN_CODE code] [COST seconds])
# tavolin_add_test (NAME name SCRIPT file [ARGS ...] [TIMEOUT seconds] [SKIP_RETURN_CODE code] [COST seconds])
#
# With SOURCES, an in-process GoogleTest program (label "unit"), built with the
# test support library and support/TestMain.cpp (compiled once for all programs
# of its kind, above), whose main() starts JUCE's
# message manager once for the whole program. With SCRIPT, a shell script that drives the built programs
# (label "script"). The time-out is 300 seconds unless given. A CORE program
# tests GUI-free code: it is built as the core is, with the core part of the
# support library and no GUI module of JUCE, so that a GUI header it includes
# fails the build; any other gets the GUI part (tavolin_test_support) too.
#
# On Linux a test runs under tests/support/with_xvfb.sh; NO_DISPLAY runs a
# program with no X server at all instead, for code that must not need one.
#
# On Windows a test runs under Wine (CMAKE_CROSSCOMPILING_EMULATOR for the
# programs, the scripts' own wine_lib.sh) and has the label "windows" too. Each
# test has a Wine prefix to itself while it runs (it ends the prefix's Wine
# server): the first free one of the build's few prefixes, which it locks
# (tests/windows/wine_lib.sh). LOOPBACK gives a program
# the COM port COM1 that sends back every byte; LINES the line broker
# (host/PtyLines.cpp), so that its pseudo-terminals
# (tests/support/PseudoTerminal.h) lie behind COM ports.
#
# COST gives the seconds a long test takes, roughly. CTest starts the costlier
# tests of a run first; it learns every test's time from the runs of its build
# folder, but a fresh clone has none, and a long test that starts last holds
# up the end of its pass. The Windows tests keep their order: started first,
# on Wine prefixes made just before, an end-to-end script once found its COM
# port still leading to Wine's default device (wine_map_port).
function (tavolin_add_test)
    cmake_parse_arguments (T "CORE;NO_DISPLAY;LOOPBACK;LINES" "NAME;SCRIPT;TIMEOUT;SKIP_RETURN_CODE;COST" "SOURCES;LIBS;ARGS" ${ARGN})
    if (NOT T_TIMEOUT)
        set (T_TIMEOUT 300)
    endif()

    if (T_SCRIPT)
        set (kind script)
        add_test (NAME ${T_NAME} COMMAND ${TAVOLIN_WITH_XVFB} bash ${T_SCRIPT} ${T_ARGS})
    else()
        set (kind unit)
        add_executable (${T_NAME} ${T_SOURCES})
        if (T_CORE)
            target_link_libraries (${T_NAME} PRIVATE tavolin_test_main_core tavolin_test_core ${T_LIBS})
            tavolin_code (${T_NAME} core)
        else()
            target_link_libraries (${T_NAME} PRIVATE tavolin_test_main_gui tavolin_test_support ${T_LIBS})
            tavolin_code (${T_NAME} gui)
        endif()
        add_dependencies (unit_tests ${T_NAME})
        if (WIN32)
            add_test (NAME ${T_NAME} COMMAND ${T_NAME})
        elseif (T_NO_DISPLAY)
            add_test (NAME ${T_NAME} COMMAND env -u DISPLAY -u WAYLAND_DISPLAY $<TARGET_FILE:${T_NAME}>)
        else()
            add_test (NAME ${T_NAME} COMMAND ${TAVOLIN_WITH_XVFB} $<TARGET_FILE:${T_NAME}>)
        endif()
    endif()

    set_tests_properties (${T_NAME} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        LABELS ${kind}
        FAIL_REGULAR_EXPRESSION "${TAVOLIN_TEST_FAILURES}")
    if (T_SKIP_RETURN_CODE)
        set_tests_properties (${T_NAME} PROPERTIES SKIP_RETURN_CODE ${T_SKIP_RETURN_CODE})
    endif()
    if (T_COST)
        set_tests_properties (${T_NAME} PROPERTIES COST ${T_COST})
    endif()

    if (WIN32)
        set_property (TEST ${T_NAME} APPEND PROPERTY LABELS windows)
        set_tests_properties (${T_NAME} PROPERTIES
            ENVIRONMENT "TAVOLIN_WINE_PREFIXES=${TAVOLIN_WINE_PREFIXES};TAVOLIN_WINE_PREFIX_COUNT=${TAVOLIN_WINE_PREFIX_COUNT};TAVOLIN_WINE_CACHE=${TAVOLIN_WINE_CACHE}")
        if (T_LOOPBACK)
            add_dependencies (${T_NAME} pty_loopback)
            set_property (TEST ${T_NAME} APPEND PROPERTY ENVIRONMENT
                "TAVOLIN_WINE_LOOPBACK=COM1" "TAVOLIN_PTY_LOOPBACK=${CMAKE_BINARY_DIR}/tests/windows/pty_loopback")
        endif()
        if (T_LINES)
            add_dependencies (${T_NAME} pty_lines)
            set_property (TEST ${T_NAME} APPEND PROPERTY ENVIRONMENT
                "TAVOLIN_PTY_LINES=${CMAKE_BINARY_DIR}/tests/windows/pty_lines")
        endif()
    endif()
endfunction()
