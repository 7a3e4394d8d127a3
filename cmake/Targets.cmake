# Warnings for the project's own code.
function (tavolin_warnings target)
    target_compile_options (${target} PRIVATE -Wall -Wextra -Wno-deprecated-declarations)
endfunction()

# A program: its Main.cpp, linked with the library that holds its logic.
function (tavolin_program name library)
    add_executable (${name} Main.cpp)
    target_link_libraries (${name} PRIVATE ${library})
    tavolin_warnings (${name})
    install (TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()
