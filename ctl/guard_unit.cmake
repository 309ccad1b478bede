# Writes guard's systemd user unit for the prefix being installed to; included by an install(CODE) rule,
# where CMAKE_INSTALL_PREFIX is the prefix cmake --install was given. Needs VELTRANE_GUARD_UNIT_IN,
# VELTRANE_GUARD_UNIT and VELTRANE_BINDIR.
set(path "${CMAKE_INSTALL_PREFIX}/${VELTRANE_BINDIR}/veltranectl")
# ExecStart's program is quoted in the unit, since a home folder's name may hold a space: in quotes systemd
# reads C escapes, so a backslash and a quote are escaped; % starts a specifier and $ a variable anywhere.
string(REPLACE "\\" "\\\\" path "${path}")
string(REPLACE "\"" "\\\"" path "${path}")
string(REPLACE "%" "%%" path "${path}")
string(REPLACE "$" "$$" path "${path}")
set(VELTRANECTL_PATH "${path}")
configure_file("${VELTRANE_GUARD_UNIT_IN}" "${VELTRANE_GUARD_UNIT}" @ONLY)
