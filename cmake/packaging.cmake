# Installation and the Debian package (cpack -G DEB).
#
# Installs every man page in man/, every bash completion in
# deploy/bash-completion/ (by glob, so the pages and completions of new
# programs come along) and those the programs print themselves, the systemd unit, the sample data directory and the
# documentation. Programs add their own install(TARGETS ...).
#
#   cmake --build build && (cd build && cpack -G DEB)
#
# gives build/ravo_VERSION_ARCH.deb with stripped programs. Packaging notes
# and the lintian tags that remain are in deploy/packaging.md.

include(GNUInstallDirs)

set(RAVO_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/ravo)

# Man pages, compressed as Debian policy asks (gzip -9n: no name, no time).
file(GLOB ravo_man_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.1)
set(ravo_compressed_pages)
foreach(page ${ravo_man_pages})
  get_filename_component(name ${page} NAME)
  set(compressed ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9n -c ${page} > ${compressed}
    DEPENDS ${page} VERBATIM)
  list(APPEND ravo_compressed_pages ${compressed})
endforeach()

# The Debian changelog of this native package, compressed likewise.
set(ravo_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
configure_file(${CMAKE_SOURCE_DIR}/deploy/debian/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${ravo_changelog}
  COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/packaging/changelog > ${ravo_changelog}
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(ravo_install_files ALL DEPENDS ${ravo_compressed_pages} ${ravo_changelog})

install(FILES ${ravo_compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Bash completions: those written by hand in deploy/bash-completion/, and
# those of the programs whose options are described with CLI11, printed by
# `PROGRAM --bash-completion` once the program is built, so that they offer
# what the program takes.
set(ravo_made_completions)
foreach(program ravo-server ravo-swarm ravo-view)
  set(script ${CMAKE_BINARY_DIR}/bash-completion/${program})
  add_custom_command(OUTPUT ${script}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bash-completion
    COMMAND $<TARGET_FILE:${program}> --bash-completion > ${script}
    DEPENDS ${program} VERBATIM)
  list(APPEND ravo_made_completions ${script})
endforeach()
add_custom_target(ravo_completions ALL DEPENDS ${ravo_made_completions})
file(GLOB ravo_completions CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/deploy/bash-completion/*)
install(FILES ${ravo_completions} ${ravo_made_completions}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)

# The service unit names the program at the prefix of the installation,
# which `cmake --install --prefix P` may choose only then: it is configured
# when installed, from the prefix of that moment, in a folder of that
# installation's own (installations into several prefixes may run at once).
install(CODE "
  set(RAVO_SERVER_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/bin/ravo-server\")
  string(SHA256 ravo_unit_id \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(ravo_unit_dir \"${CMAKE_BINARY_DIR}/packaging/unit-\${ravo_unit_id}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/deploy/systemd/ravo-server.service.in\"
                 \"\${ravo_unit_dir}/ravo-server.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
       FILES \"\${ravo_unit_dir}/ravo-server.service\")
  file(REMOVE_RECURSE \"\${ravo_unit_dir}\")
")

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/deploy/debian/copyright ${ravo_changelog}
        DESTINATION ${RAVO_DOC_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/data DESTINATION ${RAVO_DOC_DIR}/examples)

set(CPACK_PACKAGE_NAME ravo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the ravo developers")
set(CPACK_PACKAGE_CONTACT "ravo maintainers <maintainers@ravo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "headless client and reference server of a shared-world game service")
set(CPACK_PACKAGE_DESCRIPTION
"ravo-client joins a shared-world game server like a player's game would,
without a game: it replicates remote players and vehicles, drives a scripted
avatar, sends logins and commands, queries status, and reports everything as
JSON lines. ravo-server is the reference server: bots, vehicles, accounts and
commands, plain TCP or TLS 1.3, with a systemd unit. ravo-swarm runs
thousands of client sessions from one process as a load test with a
summary and pass/fail thresholds; ravo-view draws a client's event stream
as a live terminal map or an SVG picture.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_GENERATOR DEB)
include(CPack)
