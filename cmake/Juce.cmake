# Builds the JUCE modules the programs need, from Debian's juce-modules-source-data,
# as one static library shared by the three programs and the tests.

set (JUCE_MODULES_DIR "/usr/share/juce/modules" CACHE PATH "Folder that holds the JUCE modules")

if (NOT EXISTS "${JUCE_MODULES_DIR}/juce_core/juce_core.h")
    message (FATAL_ERROR "JUCE modules not found in ${JUCE_MODULES_DIR}: run ./setup.sh")
endif()

find_package (PkgConfig REQUIRED)
pkg_check_modules (FREETYPE REQUIRED IMPORTED_TARGET freetype2)
find_package (PNG REQUIRED)
find_package (JPEG REQUIRED)
find_package (ZLIB REQUIRED)
find_package (Threads REQUIRED)

set (TAVOLIN_JUCE_MODULES juce_core juce_events juce_data_structures juce_graphics juce_gui_basics)

set (juce_sources "")
foreach (module IN LISTS TAVOLIN_JUCE_MODULES)
    list (APPEND juce_sources "${JUCE_MODULES_DIR}/${module}/${module}.cpp")
endforeach()

add_library (juce_lib STATIC ${juce_sources})

# Every file that includes JUCE must see the same settings as the library itself.
target_compile_definitions (juce_lib PUBLIC
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_XSHM=1
    $<$<CONFIG:Debug>:DEBUG=1>)

foreach (module IN LISTS TAVOLIN_JUCE_MODULES)
    target_compile_definitions (juce_lib PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()

target_include_directories (juce_lib SYSTEM PUBLIC "${JUCE_MODULES_DIR}")
target_link_libraries (juce_lib PUBLIC
    PkgConfig::FREETYPE PNG::PNG JPEG::JPEG ZLIB::ZLIB Threads::Threads ${CMAKE_DL_LIBS} rt)

# JUCE's own code is not ours to warn about.
target_compile_options (juce_lib PRIVATE -w)
