# Warnings for the project's own code.
function (tavolin_warnings target)
    target_compile_options (${target} PRIVATE -Wall -Wextra -Wno-deprecated-declarations)
endfunction()

# tavolin_code (TARGET core|gui): the project's warnings, and the precompiled JUCE
# headers of code that uses only JUCE's core and events (core) or its GUI too (gui).
# A library's sources are compiled a few at a time, as one file each (a unity
# build, as JUCE's own modules are): loading the large precompiled header and
# compiling the templates that every file uses take a good part of each compile,
# and are then done once per batch rather than once per file. Files of one
# library therefore keep their file-local names apart.
function (tavolin_code target kind)
    tavolin_warnings (${target})
    target_precompile_headers (${target} REUSE_FROM juce_${kind}_pch)
    get_target_property (type ${target} TYPE)
    if (type STREQUAL "STATIC_LIBRARY")
        set_target_properties (${target} PROPERTIES UNITY_BUILD ON)
    endif()
endfunction()

# tavolin_program (NAME LIBRARY NAMESPACE ns WINDOW class APPLICATION class
#                  APPLICATION_NAME text): a window program. Its Main.cpp is made
# from app/Main.cpp.in: the application object of the given class (its
# getApplicationName gives the text) owning one window of the given class that
# shows the folder's MainComponent under its windowTitle. Linked with the
# library that holds its logic; on Windows a GUI program (no console window).
function (tavolin_program name library)
    cmake_parse_arguments (P "" "NAMESPACE;WINDOW;APPLICATION;APPLICATION_NAME" "" ${ARGN})
    set (TAVOLIN_PROGRAM ${name})
    set (TAVOLIN_NAMESPACE ${P_NAMESPACE})
    set (TAVOLIN_WINDOW_CLASS ${P_WINDOW})
    set (TAVOLIN_APPLICATION_CLASS ${P_APPLICATION})
    set (TAVOLIN_APPLICATION_NAME "${P_APPLICATION_NAME}")
    file (RELATIVE_PATH TAVOLIN_FOLDER ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    configure_file (${PROJECT_SOURCE_DIR}/app/Main.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/Main.cpp @ONLY)

    add_executable (${name} WIN32 ${CMAKE_CURRENT_BINARY_DIR}/Main.cpp)
    target_link_libraries (${name} PRIVATE ${library})
    tavolin_code (${name} gui)
    install (TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()
