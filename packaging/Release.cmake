# What tolv installs and how it is packaged: the binary, its manual, desktop entry, icons and
# AppStream metainfo (cmake --install, make install PREFIX=...), removal by the install
# manifest (the uninstall target) and a Debian package (make package, CPack's DEB generator).
# The version is the project's; the release date belongs to it.
include(GNUInstallDirs)

set(TOLV_RELEASE_DATE 2027-01-01)
# No public home yet: the reserved .example domain stands in until one is chosen.
set(TOLV_HOMEPAGE "https://tolv.example/" CACHE STRING "Project homepage, ending in /")
set(TOLV_APPSTREAM_ID "example.tolv.tolv" CACHE STRING "AppStream component id (reverse DNS)")
set(TOLV_MAINTAINER "tolv developers <tolv@tolv.example>" CACHE STRING "Package maintainer")

set(here ${CMAKE_CURRENT_LIST_DIR})
set(out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${out})
execute_process(COMMAND date -R -u -d "${TOLV_RELEASE_DATE}"
                OUTPUT_VARIABLE TOLV_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE)

# The manual and the changelog, compressed as Debian keeps them (gzip -n: no name or time).
set(VERSION ${PROJECT_VERSION})
configure_file(${here}/tolv.1 ${out}/tolv.1 @ONLY)
configure_file(${here}/changelog.in ${out}/changelog @ONLY)
configure_file(${here}/tolv.metainfo.xml.in ${out}/${TOLV_APPSTREAM_ID}.metainfo.xml @ONLY)
foreach(doc tolv.1 changelog)
  add_custom_command(OUTPUT ${out}/${doc}.gz
                     COMMAND gzip -9nkf ${out}/${doc}
                     DEPENDS ${out}/${doc} VERBATIM)
endforeach()

# The icon is drawn from a picture of tolv's own screen on the demo signal.
add_executable(tolv_icon ${here}/icon.cpp)
target_link_libraries(tolv_icon PRIVATE PkgConfig::PNG)
add_custom_command(
  OUTPUT ${out}/tolv.svg ${out}/tolv.png
  COMMAND ${CMAKE_COMMAND} -E env TOLV_AUDIO=demo TOLV_VIDEO=headless TOLV_PACE=fast
          "TOLV_KEYS=wait:150 Esc" TOLV_SNAPSHOT=${out}/icon-screen.png TOLV_TRACE= TOLV_FAULT=
          $<TARGET_FILE:tolv> -LA -LF
  COMMAND tolv_icon ${out}/icon-screen.png ${out}/tolv.svg ${out}/tolv.png 48
  DEPENDS tolv tolv_icon
  WORKING_DIRECTORY ${out}
  COMMENT "Drawing the icon from tolv's screen" VERBATIM)

add_custom_target(tolv_release_files ALL
                  DEPENDS ${out}/tolv.1.gz ${out}/changelog.gz ${out}/tolv.svg ${out}/tolv.png)

# Install rules, between two scripts that write what uninstall removes: the files installed
# and the directories the install created, and no others. CMake's own install_manifest.txt is
# not used for that: CPack's staged install overwrites it with paths under /usr.
set(TOLV_INSTALL_DIRS
    ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DATADIR}/applications
    ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps ${CMAKE_INSTALL_DATADIR}/metainfo
    ${CMAKE_INSTALL_DATADIR}/doc/tolv ${TOLV_MODULE_DIR})
set(TOLV_UNINSTALL_MANIFEST ${CMAKE_BINARY_DIR}/tolv_install_manifest.txt)
configure_file(${here}/install-begin.cmake.in ${out}/install-begin.cmake @ONLY)
configure_file(${here}/install-end.cmake.in ${out}/install-end.cmake @ONLY)
install(SCRIPT ${out}/install-begin.cmake)
install(TARGETS tolv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A module, not a library others link: no soname, no execute bit.
install(TARGETS tolv_video LIBRARY DESTINATION ${TOLV_MODULE_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${out}/tolv.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${here}/tolv.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${out}/tolv.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${out}/tolv.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)
install(FILES ${out}/${TOLV_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${here}/copyright ${out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tolv)
# Last of all rules, subdirectories' included (policy CMP0082).
install(SCRIPT ${out}/install-end.cmake)

add_custom_target(uninstall
                  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${TOLV_UNINSTALL_MANIFEST} -P ${here}/uninstall.cmake
                  VERBATIM)

# The Debian package: runtime libraries found by dpkg-shlibdeps, files stripped.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TOLV_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time audio spectrum analyser")
set(CPACK_PACKAGE_DESCRIPTION
    "tolv shows the spectrum of the sound from a microphone, a sound server's\n"
    "monitor source or an audio file as 512 bars on a 640 x 480, 16-colour\n"
    "screen, redrawn for every block of samples. It has linear and logarithmic\n"
    "axes, seven window functions, a dB-per-octave tilt, a cursor readout and a\n"
    "clipping warning, and runs in a window or headless, leaving pictures of its\n"
    "screen.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY tolv)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TOLV_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOLV_MAINTAINER}")
include(CPack)
