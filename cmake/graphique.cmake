# The lab page's chart library: uPlot from the npm registry, at the version
# python/travonel/labo/graphique/package-lock.json pins. Debian has no package
# of it. `npm ci` runs in the build tree (never in the sources), and the three
# files the page uses are copied to build/labo/graphique/, where the Python
# package finds them (travonel.labo.ressources), then installed to
# share/travonel/labo/graphique/. Nothing is fetched when the page runs.
include(GNUInstallDirs)
option(TRAVONEL_GRAPHIQUE_NPM "Fetch the lab page's chart library with npm at build time" ON)

# TRAVONEL_LABO: the lab page is in the tree (cmake/installation.cmake).
if(TRAVONEL_LABO AND TRAVONEL_GRAPHIQUE_NPM)
  find_program(TRAVONEL_NPM npm)
  if(NOT TRAVONEL_NPM)
    message(FATAL_ERROR "npm not found: the lab page's chart library (uPlot) is fetched with npm at "
      "build time. Install it (apt-get install npm), or configure with -DTRAVONEL_GRAPHIQUE_NPM=OFF to "
      "build without the lab page's chart (the page then finds no chart library).")
  endif()
  set(source_npm ${PROJECT_SOURCE_DIR}/python/travonel/labo/graphique)
  set(npm_dir ${CMAKE_BINARY_DIR}/labo/npm)
  set(TRAVONEL_GRAPHIQUE_DIR ${CMAKE_BINARY_DIR}/labo/graphique)
  set(dist ${npm_dir}/node_modules/uplot/dist)
  set(fichiers ${TRAVONEL_GRAPHIQUE_DIR}/uPlot.iife.min.js ${TRAVONEL_GRAPHIQUE_DIR}/uPlot.min.css
    ${TRAVONEL_GRAPHIQUE_DIR}/LICENSE)
  file(MAKE_DIRECTORY ${npm_dir} ${TRAVONEL_GRAPHIQUE_DIR})
  add_custom_command(OUTPUT ${fichiers}
    COMMAND ${CMAKE_COMMAND} -E copy ${source_npm}/package.json ${source_npm}/package-lock.json ${npm_dir}
    COMMAND ${TRAVONEL_NPM} ci --no-audit --no-fund --ignore-scripts --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E copy ${dist}/uPlot.iife.min.js ${dist}/uPlot.min.css
      ${npm_dir}/node_modules/uplot/LICENSE ${TRAVONEL_GRAPHIQUE_DIR}
    DEPENDS ${source_npm}/package.json ${source_npm}/package-lock.json
    WORKING_DIRECTORY ${npm_dir}
    COMMENT "Fetching the lab page's chart library (npm ci)"
    VERBATIM)
  add_custom_target(graphique ALL DEPENDS ${fichiers})
  install(FILES ${fichiers} DESTINATION ${CMAKE_INSTALL_DATADIR}/travonel/labo/graphique)
endif()
