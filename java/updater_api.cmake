# The updater API for applications: the quenmar.tavrel.updater classes alone, compiled from the
# same sources as the launcher's jar (so it follows every change there) into Maven's four files:
# the jar, its sources, its Javadoc and its POM, in build/share/java/ as in an installed tree.
# Inside a bundle the launcher's own copy of these classes is used; the jar is for compiling and
# for running outside a bundle, where a check request says once that it is not available.
set(TAVREL_MAVEN_GROUP quenmar.tavrel CACHE INTERNAL "")
set(TAVREL_JAVA_SHARE_DIR ${CMAKE_BINARY_DIR}/share/java CACHE INTERNAL "")
set(api_name tavrel-updater-api-${PROJECT_VERSION})
set(TAVREL_API_JAR ${TAVREL_JAVA_SHARE_DIR}/${api_name}.jar CACHE INTERNAL "")
set(TAVREL_API_SOURCES_JAR ${TAVREL_JAVA_SHARE_DIR}/${api_name}-sources.jar CACHE INTERNAL "")
set(TAVREL_API_JAVADOC_JAR ${TAVREL_JAVA_SHARE_DIR}/${api_name}-javadoc.jar CACHE INTERNAL "")
set(TAVREL_API_POM ${TAVREL_JAVA_SHARE_DIR}/${api_name}.pom CACHE INTERNAL "")

file(GLOB api_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/quenmar/tavrel/updater/*.java)
set(api_work ${CMAKE_CURRENT_BINARY_DIR}/updater-api)
set(api_manifest ${api_work}/MANIFEST.MF)
# The module name lets a modular application require the API by the name that the bundle's
# runtime gives the classes.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/updater-api.MF.in
     "Automatic-Module-Name: quenmar.tavrel\nImplementation-Title: tavrel updater API\n"
     "Implementation-Version: ${PROJECT_VERSION}\n")
configure_file(${CMAKE_CURRENT_BINARY_DIR}/updater-api.MF.in ${api_manifest} COPYONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/tavrel-updater-api.pom.in ${TAVREL_API_POM} @ONLY)

add_custom_command(
  OUTPUT ${TAVREL_API_JAR} ${TAVREL_API_SOURCES_JAR} ${TAVREL_API_JAVADOC_JAR}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${api_work}/classes ${api_work}/javadoc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${api_work}/classes ${TAVREL_JAVA_SHARE_DIR}
  COMMAND ${Java_JAVAC_EXECUTABLE} --release 8 -Xlint:all,-options -Werror -d ${api_work}/classes
          ${api_sources}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${TAVREL_API_JAR} ${TAVREL_API_SOURCES_JAR} ${TAVREL_API_JAVADOC_JAR}
  COMMAND ${Java_JAR_EXECUTABLE} --create --file ${TAVREL_API_JAR} --manifest ${api_manifest}
          -C ${api_work}/classes .
  COMMAND ${Java_JAR_EXECUTABLE} --create --file ${TAVREL_API_SOURCES_JAR}
          -C ${CMAKE_CURRENT_SOURCE_DIR}/src quenmar/tavrel/updater
  COMMAND ${Java_JAVADOC_EXECUTABLE} --release 8 -quiet -Xdoclint:all,-missing -Werror -notimestamp
          -d ${api_work}/javadoc -sourcepath ${CMAKE_CURRENT_SOURCE_DIR}/src quenmar.tavrel.updater
  COMMAND ${Java_JAR_EXECUTABLE} --create --file ${TAVREL_API_JAVADOC_JAR} -C ${api_work}/javadoc .
  DEPENDS ${api_sources} ${api_manifest}
  COMMENT "Building the updater API's jars"
  VERBATIM)
add_custom_target(tavrel_updater_api ALL
  DEPENDS ${TAVREL_API_JAR} ${TAVREL_API_SOURCES_JAR} ${TAVREL_API_JAVADOC_JAR})
