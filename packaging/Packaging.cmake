# Installation (programs, desktop entries, icons) and the Debian package.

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
