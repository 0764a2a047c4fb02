# What `cmake --install` puts under the prefix, and the Debian package made of it.
# Included at the end of the top CMakeLists.txt, once every target is known: the programs
# installed are those declared with tess_program(... INSTALL ...) where they are built.
include(GNUInstallDirs)
get_property(installed GLOBAL PROPERTY TESSALINE_INSTALLED)

# The folder an installed program keeps its files in, shared by every operator of the
# stand; the programs find it through the marker share/tessaline/station.
set(TESSALINE_STATION_FOLDER "/var/lib/tessaline" CACHE PATH
    "Station folder named by the installed marker share/tessaline/station")
set(TESSALINE_PACKAGE_MAINTAINER "Tessaline developers <tessaline@example.org>" CACHE STRING
    "Maintainer field of the Debian package")

install(TARGETS ${installed} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${CMAKE_CURRENT_LIST_DIR}/tessaline.desktop ${CMAKE_CURRENT_LIST_DIR}/tessaline-classic.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${TESSALINE_ICON_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/station CONTENT "@TESSALINE_STATION_FOLDER@\n" @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/station DESTINATION ${CMAKE_INSTALL_DATADIR}/tessaline)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tessaline)
# The README with every picture it shows.
install(FILES ${PROJECT_SOURCE_DIR}/docs/main-window.png ${PROJECT_SOURCE_DIR}/docs/report-run.png
  ${PROJECT_SOURCE_DIR}/docs/report-history.png
  ${PROJECT_SOURCE_DIR}/docs/record-page.png
  ${PROJECT_SOURCE_DIR}/docs/main-window-lamp-off.png ${PROJECT_SOURCE_DIR}/docs/run-field-tooltip.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tessaline/docs)

# A run watched from afar: the alert rules for Prometheus and the lab's Grafana dashboard, the
# step that publishes every operator's figures for node_exporter, and as examples a commented
# Station.ini, an Alertmanager configuration and the systemd units that run that step and
# point node_exporter at its folder.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/prometheus/tessaline-rules.yml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tessaline/prometheus)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/grafana/tessaline.json
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tessaline/grafana)
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/node-exporter/tessaline-metrics-collect
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tessaline/node-exporter)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/examples/Station.ini
  ${CMAKE_CURRENT_LIST_DIR}/alertmanager/alertmanager.yml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tessaline/examples)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/node-exporter/tessaline-metrics.service
  ${CMAKE_CURRENT_LIST_DIR}/node-exporter/tessaline-metrics.timer
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tessaline/examples/systemd)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/node-exporter/prometheus-node-exporter.service.d-tessaline.conf
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tessaline/examples/systemd/prometheus-node-exporter.service.d
  RENAME tessaline.conf)
# What the lab's certificates say, for the current and its uncertainty the report states.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/examples/Certificates.ini
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tessaline/examples)

# --- Debian's conventions: a manual page for each installed program, the copyright in the
# machine-readable form and the changelog, compressed as Debian keeps them ---
# The pages are made at build time from each program's --help and --version, so that they
# never say something else than the program. help2man runs the programs: they answer without
# a display, and the sanitizer build's leak check has nothing to say about a program that
# only printed its help.
find_program(TESSALINE_HELP2MAN help2man)
find_program(TESSALINE_GZIP gzip REQUIRED)
set(TESSALINE_MAN_DIR ${PROJECT_BINARY_DIR}/man)
set(man_pages "")
set(man_programs ${installed})
if(NOT TESSALINE_HELP2MAN)
  message(WARNING "help2man missing: no manual pages (scripts/deps.sh installs it)")
  set(man_programs "")
endif()
foreach(program IN LISTS man_programs)
  get_target_property(summary ${program} TESSALINE_MAN_SUMMARY)
  set(page ${TESSALINE_MAN_DIR}/${program}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TESSALINE_MAN_DIR}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            ${TESSALINE_HELP2MAN} --no-info --section=1 --name=${summary}
            --output=${page} $<TARGET_FILE:${program}>
    COMMAND ${TESSALINE_GZIP} -9nf ${page}
    DEPENDS ${program}
    COMMENT "Writing the manual page of ${program}"
    VERBATIM)
  list(APPEND man_pages ${page}.gz)
endforeach()
add_custom_target(tessaline-man ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(doc_dir ${PROJECT_BINARY_DIR}/doc)
add_custom_command(OUTPUT ${doc_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${doc_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${doc_dir}/changelog
  COMMAND ${TESSALINE_GZIP} -9nf ${doc_dir}/changelog
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(tessaline-changelog ALL DEPENDS ${doc_dir}/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${doc_dir}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tessaline)
# --- end of Debian's conventions ---

# What an install needs built. `install` does not build all first: that would build every
# test of the optimised build just to make a package.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
add_custom_target(installables)
add_dependencies(installables ${installed} tessaline-icons tessaline-man tessaline-changelog)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaline)
set(CPACK_PACKAGE_VENDOR "Tessaline developers")
set(CPACK_PACKAGE_CONTACT "${TESSALINE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "holds a UV calibration lamp at its target current")
# Lines of at most 79 characters: the package's tools show them with a blank before each.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Tessaline drives the programmable DC supply that feeds a UV calibration lamp
and a two-channel DVM over one serial port. It holds the lamp at a precise
target current while an instrument is calibrated with it, corrects the supply
whenever the current leaves a narrow band, shows the readings and a trend
plot, and records every pass in a CSV file.

Two programs: Tessaline (release 3.4) and TessalineClassic (release 3.2, for a
supply with the CLR/VSET/ISET/OVSET command set), plus tessaline-bench, a
simulated instrument bench for trying them without instruments, and
tessaline-report, which reports a finished run from its files.

The operators of a stand share one station folder, /var/lib/tessaline, which
belongs to the group dialout: add each operator to that group.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESSALINE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The panel asks for "Courier"; fontconfig gives Liberation Mono for it, which keeps the
# panel's columns fixed-pitch.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
  ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
