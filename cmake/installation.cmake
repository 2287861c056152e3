# Installation and the Debian package.
#   bin/                              the real programs
#   lib/travonel/carte_simulee/       the programs of the simulated card (tests,
#                                     the Python module's simulated mode)
#   share/travonel/modeles/           example models of the simulated card
#   share/travonel/capteurs.txt       the table of sensors
#   (/etc/travonel/etalonnages/, the lab's calibrations, is made by the
#   Debian package's postinst: a folder of the lab's own files, no conffile)
#   share/travonel/labo/graphique/    the lab page's chart library (cmake/graphique.cmake)
#   lib/python3/dist-packages/        the Python module
#   share/man/{,fr/}man1/             manual pages, English and French
#   share/bash-completion/completions/
#   share/doc/travonel/               copyright, changelog, README
# Pieces that are not in this tree yet are installed once they are: every rule
# below is guarded by the target or the file it needs.
include(GNUInstallDirs)

set(TRAVONEL_PROGRAMMES)
foreach(p travonel travonel_ident travonel_acquisition)
  if(TARGET ${p})
    list(APPEND TRAVONEL_PROGRAMMES ${p})
  endif()
endforeach()
install(TARGETS ${TRAVONEL_PROGRAMMES} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(simules)
foreach(p travonel travonel_ident travonel_acquisition)
  if(TARGET ${p}_simule)
    list(APPEND simules ${p}_simule)
  endif()
endforeach()
install(TARGETS ${simules} RUNTIME DESTINATION lib/travonel/carte_simulee)

install(FILES ${PROJECT_SOURCE_DIR}/donnees/capteurs.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/travonel)

file(GLOB modeles CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/modeles/*.txt)
if(modeles)
  install(FILES ${modeles} DESTINATION ${CMAKE_INSTALL_DATADIR}/travonel/modeles)
endif()

# The Python package states the project's version; pyproject.toml takes it
# from there.
file(STRINGS ${PROJECT_SOURCE_DIR}/python/travonel/__init__.py version_python
  REGEX "^__version__ = ")
if(NOT version_python STREQUAL "__version__ = \"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "python/travonel/__init__.py has ${version_python}, the project is at "
    "${PROJECT_VERSION}: give it the project's version")
endif()

# The Python module, in the folder Debian's python3 searches for every version.
set(TRAVONEL_DOSSIER_PYTHON lib/python3/dist-packages CACHE STRING
  "Folder of the Python module, relative to the installation prefix")
if(EXISTS ${PROJECT_SOURCE_DIR}/python/travonel)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/travonel DESTINATION ${TRAVONEL_DOSSIER_PYTHON}
    PATTERN "__pycache__" EXCLUDE PATTERN "*.pyc" EXCLUDE
    # The chart library's npm files: only the build uses them (cmake/graphique.cmake).
    PATTERN "labo/graphique" EXCLUDE)
endif()

# travonel_labo, the lab page's server: a module of the Python package, run
# by a small launcher that finds the package beside it whatever the prefix.
set(TRAVONEL_LABO OFF)
if(EXISTS ${PROJECT_SOURCE_DIR}/python/travonel/labo/__main__.py)
  set(TRAVONEL_LABO ON)
  if(IS_ABSOLUTE "${TRAVONEL_DOSSIER_PYTHON}")
    set(TRAVONEL_LABO_PYTHONPATH "${TRAVONEL_DOSSIER_PYTHON}")
  else()
    set(TRAVONEL_LABO_PYTHONPATH "$ici/../${TRAVONEL_DOSSIER_PYTHON}")
  endif()
  set(modes FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
  configure_file(${PROJECT_SOURCE_DIR}/paquet/travonel_labo.in ${CMAKE_BINARY_DIR}/paquet/travonel_labo
    @ONLY ${modes})
  install(PROGRAMS ${CMAKE_BINARY_DIR}/paquet/travonel_labo DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The build tree's own launcher runs the package the build put together in
  # build/python/, chart library and example models included
  # (cmake/paquet_python.cmake).
  set(TRAVONEL_LABO_PYTHONPATH "${CMAKE_BINARY_DIR}/python")
  configure_file(${PROJECT_SOURCE_DIR}/paquet/travonel_labo.in ${CMAKE_BINARY_DIR}/travonel_labo @ONLY ${modes})
endif()

# travonel_classe, the class on one screen (the broker's set-up, the
# teacher's page): a module of the same package, the same kind of launcher.
set(TRAVONEL_CLASSE OFF)
if(TRAVONEL_LABO AND EXISTS ${PROJECT_SOURCE_DIR}/python/travonel/classe/__main__.py)
  set(TRAVONEL_CLASSE ON)
  configure_file(${PROJECT_SOURCE_DIR}/paquet/travonel_classe.in ${CMAKE_BINARY_DIR}/travonel_classe @ONLY ${modes})
  install(PROGRAMS ${CMAKE_BINARY_DIR}/travonel_classe DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# gzip -9n, as Debian wants compressed documentation: reproducible, no name or
# time stamp inside.
find_program(TRAVONEL_GZIP gzip REQUIRED)
function(travonel_gzip source sortie)
  add_custom_command(OUTPUT ${sortie}
    COMMAND sh -c "\"$1\" -9 -n -c \"$2\" > \"$3\"" sh ${TRAVONEL_GZIP} ${source} ${sortie}
    DEPENDS ${source} VERBATIM)
  set_property(GLOBAL APPEND PROPERTY travonel_gzip ${sortie})
endfunction()

# Manual pages: English in man/, French in man/fr/. travonel_ident(1) is the
# page of travonel(1) under its own title. The glob makes a build tree
# configured before a page existed configure again when it appears.
file(GLOB sources_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1 ${PROJECT_SOURCE_DIR}/man/*/*.1)
set(pages_dir ${CMAKE_BINARY_DIR}/man)
foreach(langue "" fr)
  if(langue)
    set(source_dir ${PROJECT_SOURCE_DIR}/man/${langue})
    set(sortie_dir ${pages_dir}/${langue})
    set(destination ${CMAKE_INSTALL_MANDIR}/${langue}/man1)
  else()
    set(source_dir ${PROJECT_SOURCE_DIR}/man)
    set(sortie_dir ${pages_dir})
    set(destination ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  set(pages)
  foreach(page ${TRAVONEL_PROGRAMMES})
    set(source ${source_dir}/${page}.1)
    if(page STREQUAL travonel_ident)
      set(source ${source_dir}/travonel.1)
    endif()
    if(NOT EXISTS ${source})
      continue()
    endif()
    # The page as installed: the project's version in its title line, and
    # travonel_ident's own title on the page it shares with travonel. Written
    # again only when it changes, so that a configure run does not make the
    # page out of date.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(READ ${source} texte_page)
    string(REPLACE "@VERSION@" "${PROJECT_VERSION}" texte_page "${texte_page}")
    if(page STREQUAL travonel_ident)
      string(REPLACE ".TH TRAVONEL 1" ".TH TRAVONEL_IDENT 1" texte_page "${texte_page}")
    endif()
    set(ancien "")
    if(EXISTS ${sortie_dir}/${page}.1)
      file(READ ${sortie_dir}/${page}.1 ancien)
    endif()
    if(NOT ancien STREQUAL texte_page)
      file(WRITE ${sortie_dir}/${page}.1 "${texte_page}")
    endif()
    set(source ${sortie_dir}/${page}.1)
    travonel_gzip(${source} ${sortie_dir}/${page}.1.gz)
    list(APPEND pages ${sortie_dir}/${page}.1.gz)
  endforeach()
  if(TRAVONEL_LABO AND EXISTS ${source_dir}/travonel_labo.1)
    travonel_gzip(${source_dir}/travonel_labo.1 ${sortie_dir}/travonel_labo.1.gz)
    list(APPEND pages ${sortie_dir}/travonel_labo.1.gz)
  endif()
  if(TRAVONEL_CLASSE AND EXISTS ${source_dir}/travonel_classe.1)
    travonel_gzip(${source_dir}/travonel_classe.1 ${sortie_dir}/travonel_classe.1.gz)
    list(APPEND pages ${sortie_dir}/travonel_classe.1.gz)
  endif()
  install(FILES ${pages} DESTINATION ${destination})
endforeach()

# Bash completion: one script for the one-shot programs and a link for the
# second name, one for travonel_acquisition.
set(completions ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/paquet/travonel.bash-completion
  DESTINATION ${completions} RENAME travonel)
if(TARGET travonel_ident)
  install(CODE "
    set(d \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${completions}\")
    file(CREATE_LINK travonel \"\${d}/travonel_ident\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${d}/travonel_ident\")")
endif()
if(TARGET travonel_acquisition AND EXISTS ${PROJECT_SOURCE_DIR}/paquet/travonel_acquisition.bash-completion)
  install(FILES ${PROJECT_SOURCE_DIR}/paquet/travonel_acquisition.bash-completion
    DESTINATION ${completions} RENAME travonel_acquisition)
endif()

if(TRAVONEL_LABO)
  install(FILES ${PROJECT_SOURCE_DIR}/paquet/travonel_labo.bash-completion
    DESTINATION ${completions} RENAME travonel_labo)
endif()
if(TRAVONEL_CLASSE)
  install(FILES ${PROJECT_SOURCE_DIR}/paquet/travonel_classe.bash-completion
    DESTINATION ${completions} RENAME travonel_classe)
endif()

# Documentation.
travonel_gzip(${PROJECT_SOURCE_DIR}/paquet/debian/changelog ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
travonel_gzip(${PROJECT_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/README.md.gz)
install(FILES ${PROJECT_SOURCE_DIR}/paquet/debian/copyright ${CMAKE_BINARY_DIR}/changelog.Debian.gz
  ${CMAKE_BINARY_DIR}/README.md.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
get_property(compresses GLOBAL PROPERTY travonel_gzip)
add_custom_target(documentation ALL DEPENDS ${compresses})

# Access by group for an installation from cmake --install; the Debian package
# does the same in its own scripts, so this one stays out of it.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/paquet/autoriser-ports
  DESTINATION ${CMAKE_INSTALL_DATADIR}/travonel COMPONENT autoriser)

# In the package only, never from cmake --install.
install(FILES ${PROJECT_SOURCE_DIR}/paquet/debian/travonel.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME travonel
  COMPONENT debian EXCLUDE_FROM_ALL)

# The Debian package. Its version is the first entry of paquet/debian/changelog, whose
# upstream part must be the project's.
file(STRINGS ${PROJECT_SOURCE_DIR}/paquet/debian/changelog entete LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/paquet/debian/changelog)
if(NOT entete MATCHES "^travonel \\(([^-)]+)-([^)]+)\\) ")
  message(FATAL_ERROR "paquet/debian/changelog: first line not 'travonel (VERSION-REVISION) ...': ${entete}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "paquet/debian/changelog is at ${CMAKE_MATCH_1}, the project at ${PROJECT_VERSION}: "
    "add a changelog entry")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})

set(TRAVONEL_MAINTENEUR "The travonel developers <travonel@example.org>" CACHE STRING
  "Maintainer field of the Debian package: Name <address>")
if(NOT TRAVONEL_MAINTENEUR MATCHES "^[^<>@,]*[^<>@, ] <[^<>@ ,]+@[^<>@ ,.]+(\\.[^<>@ ,.]+)+>$")
  message(FATAL_ERROR "TRAVONEL_MAINTENEUR must read 'Name <user@host.domain>': ${TRAVONEL_MAINTENEUR}")
endif()

# Built-Using: the Debian source packages of the static libraries in the
# programs (glibc for libc.a, gcc-N for libstdc++.a and libgcc), so that their
# sources stay in the archive as long as the package does.
set(construit_avec)
find_program(TRAVONEL_DPKG_QUERY dpkg-query)
if(TRAVONEL_STATIQUE AND TRAVONEL_DPKG_QUERY)
  foreach(bibliotheque libc.a libstdc++.a libgcc.a libgcc_eh.a)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${bibliotheque}
      OUTPUT_VARIABLE fichier OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(fichier "${fichier}" REALPATH)
    execute_process(COMMAND ${TRAVONEL_DPKG_QUERY} -S ${fichier}
      OUTPUT_VARIABLE proprietaire RESULT_VARIABLE r ERROR_QUIET)
    if(NOT r EQUAL 0)
      message(FATAL_ERROR "Built-Using: no Debian package holds ${fichier}")
    endif()
    string(REGEX REPLACE ":[^:]*$" "" proprietaire "${proprietaire}")
    execute_process(COMMAND ${TRAVONEL_DPKG_QUERY} -W "-f=\${source:Package} (= \${source:Version})"
      ${proprietaire} OUTPUT_VARIABLE source RESULT_VARIABLE r)
    if(NOT r EQUAL 0 OR source STREQUAL "")
      message(FATAL_ERROR "Built-Using: no source package for ${proprietaire}")
    endif()
    list(APPEND construit_avec "${source}")
  endforeach()
  list(REMOVE_DUPLICATES construit_avec)
  list(JOIN construit_avec ", " construit_avec)
endif()

set(CPACK_PACKAGE_NAME travonel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The travonel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "driver for the ESAO3 school-lab data-acquisition card")
set(description "travonel and travonel_ident read the analog and digital inputs of the
ESAO3 card and drive its analog output and digital lines through the PC's
I/O ports, one operation per run, one result line on standard output.
travonel_ident names each analog input by the sensor plugged into it.")
if(TARGET travonel_acquisition)
  string(APPEND description "
travonel_acquisition records timed series of inputs as CSV or JSON.")
endif()
string(APPEND description "
.
The members of the system group travonel may use the card: an
administrator gives it to a user with the command: adduser NAME travonel.
.
The package also holds the programs of a simulated card, for tests and
teaching without the card")
if(EXISTS ${PROJECT_SOURCE_DIR}/python/travonel)
  string(APPEND description ", and the Python module travonel")
endif()
if(TRAVONEL_LABO)
  string(APPEND description ".
.
travonel_labo serves the lab on a web page: the curve drawn live as the
card measures, modelling, calculated quantities, runs kept and exported")
endif()
if(TRAVONEL_CLASSE)
  string(APPEND description ".
.
travonel_classe shows every bench of a class on the teacher's screen,
live, through the room's Mosquitto broker, and gathers their runs")
endif()
set(CPACK_PACKAGE_DESCRIPTION "${description}.")
set(CPACK_PACKAGE_CONTACT "${TRAVONEL_MAINTENEUR}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TRAVONEL_MAINTENEUR}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# adduser and setcap for the maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
if(EXISTS ${PROJECT_SOURCE_DIR}/python/travonel)
  # The module runs the programs; numpy and matplotlib serve its series,
  # scipy its modelling; spreadsheets need nothing beyond Python.
  string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", python3")
  if(TRAVONEL_LABO)
    # travonel_labo serves its page with aiohttp; the QR code of --reseau is optional.
    string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", python3-aiohttp, python3-qrcode")
  endif()
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-numpy, python3-matplotlib, python3-scipy")
  if(TRAVONEL_CLASSE)
    # The class: benches and the teacher talk through Debian's broker.
    string(APPEND CPACK_DEBIAN_PACKAGE_SUGGESTS ", python3-paho-mqtt, mosquitto, mosquitto-clients")
  endif()
endif()
# CPack has no Built-Using field: it writes the fields one per line, so the
# field rides on the line of another.
if(construit_avec)
  string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS "\nBuilt-Using: ${construit_avec}")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/paquet/debian/postinst ${PROJECT_SOURCE_DIR}/paquet/debian/prerm
  ${PROJECT_SOURCE_DIR}/paquet/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
# Everything but autoriser-ports, and the package's own files.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
include(CPack)
