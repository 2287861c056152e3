# The Python package as pip installs it, put together in build/python/: the
# sources of python/ with the lab page's chart library (cmake/graphique.cmake)
# in travonel/labo/graphique/, the example models in travonel/modeles/ and the
# table of sensors in travonel/donnees/, so that a venv gets a page with its
# chart, the examples by name and its sensors:
#   venv/bin/pip install --no-build-isolation --no-deps build/python
# The sources alone (pip install ./python) have neither: the server then
# refuses to start and says what to install.

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DSOURCE=python -DDESTINATION=build/python -DGRAPHIQUE=... -DMODELES=modeles -P this file
  file(REMOVE_RECURSE ${DESTINATION})
  file(COPY ${SOURCE}/pyproject.toml ${SOURCE}/README.md DESTINATION ${DESTINATION})
  # The chart library's npm files stay behind: only the build uses them.
  file(COPY ${SOURCE}/travonel DESTINATION ${DESTINATION}
    PATTERN __pycache__ EXCLUDE PATTERN *.pyc EXCLUDE PATTERN graphique EXCLUDE)
  if(GRAPHIQUE AND EXISTS ${GRAPHIQUE}/uPlot.iife.min.js)
    file(COPY ${GRAPHIQUE}/uPlot.iife.min.js ${GRAPHIQUE}/uPlot.min.css ${GRAPHIQUE}/LICENSE
      DESTINATION ${DESTINATION}/travonel/labo/graphique)
  endif()
  file(GLOB modeles ${MODELES}/*.txt)
  file(COPY ${modeles} DESTINATION ${DESTINATION}/travonel/modeles)
  # The table of sensors, for the package used from the build tree or a venv.
  file(COPY ${CAPTEURS} DESTINATION ${DESTINATION}/travonel/donnees)
  return()
endif()

if(EXISTS ${PROJECT_SOURCE_DIR}/python/pyproject.toml)
  add_custom_target(paquet_python ALL
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/python -DDESTINATION=${CMAKE_BINARY_DIR}/python
      -DGRAPHIQUE=${TRAVONEL_GRAPHIQUE_DIR} -DMODELES=${PROJECT_SOURCE_DIR}/modeles
      -DCAPTEURS=${PROJECT_SOURCE_DIR}/donnees/capteurs.txt
      -P ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Putting the Python package together in build/python (chart library and example models)"
    VERBATIM)
  if(TARGET graphique)
    add_dependencies(paquet_python graphique)
  endif()
endif()
