# Builds the JUCE modules the programs need, from Debian's juce-modules-source-data,
# as two static libraries: juce_core_lib (strings, files, threads, messages) for the
# GUI-free code, and juce_gui_lib (graphics, components, and the file-based
# document of juce_gui_extra) on top of it for the windows. Project code that
# includes a JUCE header gets a precompiled copy of it.

set (JUCE_MODULES_DIR "/usr/share/juce/modules" CACHE PATH "Folder that holds the JUCE modules")

if (NOT EXISTS "${JUCE_MODULES_DIR}/juce_core/juce_core.h")
    message (FATAL_ERROR "JUCE modules not found in ${JUCE_MODULES_DIR}: run ./setup.sh")
endif()

if (NOT WIN32)
    find_package (PkgConfig REQUIRED)
    pkg_check_modules (FREETYPE REQUIRED IMPORTED_TARGET freetype2)
endif()
find_package (PNG REQUIRED)
find_package (JPEG REQUIRED)
find_package (ZLIB REQUIRED)
find_package (Threads REQUIRED)

# juce_module_library (NAME modules...): one static library of the given modules.
# Every file that includes JUCE must see the same settings as the library itself,
# so they are public.
function (juce_module_library name)
    set (sources "")
    foreach (module IN LISTS ARGN)
        list (APPEND sources "${JUCE_MODULES_DIR}/${module}/${module}.cpp")
    endforeach()

    add_library (${name} STATIC ${sources})
    target_compile_definitions (${name} PUBLIC
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_STANDALONE_APPLICATION=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_USE_CURL=0
        JUCE_WEB_BROWSER=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        $<$<NOT:$<PLATFORM_ID:Windows>>:JUCE_USE_XSHM=1>
        $<$<CONFIG:Debug>:DEBUG=1>)

    foreach (module IN LISTS ARGN)
        target_compile_definitions (${name} PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
    endforeach()

    target_include_directories (${name} SYSTEM PUBLIC "${JUCE_MODULES_DIR}")

    # JUCE's own code is not ours to warn about.
    target_compile_options (${name} PRIVATE -w)

    # On Windows, juce_gui_basics' object has more sections than the default
    # object format allows.
    if (WIN32)
        target_compile_options (${name} PRIVATE -Wa,-mbig-obj)
    endif()
endfunction()

juce_module_library (juce_core_lib juce_core juce_events)
juce_module_library (juce_gui_lib juce_data_structures juce_graphics juce_gui_basics juce_gui_extra)

if (WIN32)
    target_link_libraries (juce_core_lib PUBLIC ZLIB::ZLIB Threads::Threads
        uuid wsock32 wininet version ole32 ws2_32 oleaut32 imm32 comdlg32 shlwapi rpcrt4 winmm dxgi)
    target_link_libraries (juce_gui_lib PUBLIC juce_core_lib PNG::PNG JPEG::JPEG)

    # windows.h without its min and max macros, for all code as for JUCE's own
    # (which defines it empty: the same definition, so no warning).
    target_compile_definitions (juce_core_lib PUBLIC NOMINMAX=)

    # MinGW leaves jpeglib's 'boolean' undefined; this folder's jpeglib.h defines it.
    target_include_directories (juce_gui_lib BEFORE PRIVATE "${CMAKE_CURRENT_LIST_DIR}/mingw")
else()
    target_link_libraries (juce_core_lib PUBLIC ZLIB::ZLIB Threads::Threads ${CMAKE_DL_LIBS} rt)
    target_link_libraries (juce_gui_lib PUBLIC juce_core_lib PkgConfig::FREETYPE PNG::PNG JPEG::JPEG)
endif()

#==============================================================================
# Precompiled JUCE headers, built once per kind and reused by every target of
# that kind (the compile settings are the same, so one copy serves all).
add_library (juce_core_pch OBJECT "${CMAKE_CURRENT_LIST_DIR}/pch.cpp")
target_link_libraries (juce_core_pch PRIVATE juce_core_lib)
target_precompile_headers (juce_core_pch PRIVATE <juce_core/juce_core.h> <juce_events/juce_events.h>)

add_library (juce_gui_pch OBJECT "${CMAKE_CURRENT_LIST_DIR}/pch.cpp")
target_link_libraries (juce_gui_pch PRIVATE juce_gui_lib)
target_precompile_headers (juce_gui_pch PRIVATE
    <juce_core/juce_core.h> <juce_events/juce_events.h> <juce_gui_basics/juce_gui_basics.h>)
