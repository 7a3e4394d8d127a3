# Warnings for the project's own code.
function (tavolin_warnings target)
    target_compile_options (${target} PRIVATE -Wall -Wextra -Wno-deprecated-declarations)
endfunction()

# tavolin_code (TARGET core|gui): the project's warnings, and the precompiled JUCE
# headers of code that uses only JUCE's core and events (core) or its GUI too (gui).
function (tavolin_code target kind)
    tavolin_warnings (${target})
    target_precompile_headers (${target} REUSE_FROM juce_${kind}_pch)
endfunction()

# A program: its Main.cpp, linked with the library that holds its logic. On
# Windows a GUI program (no console window).
function (tavolin_program name library)
    add_executable (${name} WIN32 Main.cpp)
    target_link_libraries (${name} PRIVATE ${library})
    tavolin_code (${name} gui)
    install (TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()
