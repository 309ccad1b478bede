# Run by CPack on the staging folder before it makes the Debian package (CPACK_PRE_BUILD_SCRIPTS):
# what Debian's layout wants that a plain `cmake --install` does not.
set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(usr "${root}/usr")
set(debian "${CPACK_VELTRANE_DEBIAN_DIR}")
if(NOT IS_DIRECTORY "${usr}/bin")
    message(FATAL_ERROR "no ${usr}/bin: the staging folder is not where this script looks")
endif()

# A distribution's packages put user units in /usr/lib/systemd/user; /usr/share/systemd/user is where
# `cmake --install` puts it, since only that one is searched for ~/.local as well.
file(MAKE_DIRECTORY "${usr}/lib/systemd/user")
file(RENAME "${usr}/share/systemd/user/veltrane-guard.service" "${usr}/lib/systemd/user/veltrane-guard.service")
file(REMOVE_RECURSE "${usr}/share/systemd")

# Manual pages and the changelog are compressed, without a name or time in the gzip header (-n), so
# the same tree gives the same package.
function(veltrane_gzip file)
    execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "gzip ${file} failed")
    endif()
endfunction()
file(GLOB pages "${usr}/share/man/man1/*.1")
foreach(page ${pages})
    veltrane_gzip("${page}")
endforeach()

set(doc "${usr}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${debian}/copyright" "${doc}/copyright")
# The entry's date is SOURCE_DATE_EPOCH's when that is set, so a rebuild can give the same package.
string(TIMESTAMP VELTRANE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${debian}/changelog.in" "${doc}/changelog" @ONLY)
veltrane_gzip("${doc}/changelog")

file(MAKE_DIRECTORY "${usr}/share/lintian/overrides")
file(COPY_FILE "${debian}/lintian-overrides" "${usr}/share/lintian/overrides/${CPACK_PACKAGE_NAME}")
file(CHMOD "${doc}/copyright" "${usr}/share/lintian/overrides/${CPACK_PACKAGE_NAME}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
