# Installation (programs, desktop entries, icons) and the Debian package; on
# Windows the installer and the zip.

if (WIN32)
    # Windows: an NSIS installer (Start-menu shortcuts for the three programs and
    # an uninstaller; tavolinctl.exe, a console program, beside them in bin) and
    # a zip of the executables. Debian's nsis package runs makensis on Linux.
    set (CPACK_GENERATOR "NSIS;ZIP")
    set (CPACK_PACKAGE_NAME "tavolin-tools")
    set (CPACK_PACKAGE_VENDOR "Orvelle")
    set (CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "Init file maker, serial remote control and firmware flasher for the Tavolin board")
    set (CPACK_PACKAGE_FILE_NAME "tavolin-tools-${PROJECT_VERSION}-win64")
    set (CPACK_PACKAGE_INSTALL_DIRECTORY "Tavolin Tools")
    set (CPACK_PACKAGE_EXECUTABLES
         InitFileMaker "Tavolin Init File Maker"
         SerialControl "Tavolin Serial Control"
         FirmwareFlasher "Tavolin Firmware Flasher")
    set (CPACK_NSIS_PACKAGE_NAME "Tavolin Tools ${PROJECT_VERSION}")
    set (CPACK_NSIS_DISPLAY_NAME "Tavolin Tools")
    set (CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    set (CPACK_NSIS_EXECUTABLES_DIRECTORY bin)
    set (CPACK_NSIS_INSTALLED_ICON_NAME "bin\\\\SerialControl.exe")
    set (CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    set (CPACK_NSIS_MODIFY_PATH OFF)
    # The suite ships no licence text: no licence page (CPack would fill it
    # with its own placeholder and an "I Agree" button).
    set (CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
    # A 64-bit installer, like the programs it installs.
    set (CPACK_NSIS_DEFINES "Target amd64-unicode")
    set (CPACK_ZIP_COMPONENT_INSTALL OFF)
    set (CPACK_STRIP_FILES ON)

    include (CPack)
    return()
endif()

include (GNUInstallDirs)

foreach (entry tavolin-initfilemaker tavolin-serialcontrol tavolin-firmwareflasher)
    install (FILES ${CMAKE_CURRENT_LIST_DIR}/${entry}.desktop
             DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install (FILES ${CMAKE_CURRENT_LIST_DIR}/${entry}.svg
             DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endforeach()

set (CPACK_GENERATOR "DEB")
set (CPACK_PACKAGE_NAME "tavolin-tools")
set (CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set (CPACK_PACKAGE_CONTACT "Tavolin tools maintainers <tools@orvelle.example>")
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "Init file maker, serial remote control and firmware flasher for the Tavolin board")
set (CPACK_PACKAGE_DESCRIPTION "Init file maker, serial remote control and firmware flasher for the Tavolin board,
and tavolinctl, which flashes and controls the board from the command line.")
set (CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_SECTION "electronics")

# Libraries the programs link are found by dpkg-shlibdeps; JUCE opens the X11
# extension libraries at run time and reads the font configuration, so those
# are named here.
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set (CPACK_DEBIAN_PACKAGE_DEPENDS
     "libx11-6, libxext6, libxcursor1, libxinerama1, libxrender1, libxrandr2, fontconfig-config, fonts-dejavu-core")

include (CPack)
