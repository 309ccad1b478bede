# The Debian package, made by CPack from a finished build with the same install() rules as
# `cmake --install` (docs/ARCHITECTURE.md, "The Debian package"):
#     cpack --config build/default/CPackConfig.cmake -B OUTPUT_DIR
# cmake/DebianLayout.cmake then moves into Debian's places what differs from a plain install.
set(VELTRANE_PACKAGE_MAINTAINER "Veltrane developers <veltrane@example.org>"
    CACHE STRING "The Debian package's Maintainer field")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veltrane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VELTRANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "restore the left/right balance of applications' sound")
# Debian wraps the description's lines at 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "Veltrane lists the applications that play sound on the audio server
(PulseAudio, or PipeWire through pipewire-pulse) and sets the left and right
volume of their streams back to the level of the louder channel: veltrane in a
small window, veltranectl from the command line. veltranectl guard keeps stereo
streams balanced while it runs, also as a systemd user service.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' packages come from dpkg-shlibdeps. Beside them: Qt's platform plugins, which the window
# cannot open without and Qt loads only at run time; an audio server to talk to and Qt's Wayland plugin
# are recommended.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio, qt6-wayland")
# Installed with DESTDIR into the staging folder, so that what is written at install time (the user
# unit's ExecStart) names /usr, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The programs keep their debug information: veltranectl trace decodes with it (trace_decoder.h).
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianLayout.cmake)
# CPack passes on only CPACK_ variables to its scripts.
set(CPACK_VELTRANE_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
include(CPack)
