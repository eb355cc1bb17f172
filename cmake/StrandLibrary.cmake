# The installed forms of libstrand and libstrand-media, made once
# lib/CMakeLists.txt has named every part (strand_finish_libraries runs
# deferred, at the end of lib/):
#   libstrand.so.0 -> libstrand.so.VERSION  the shared library; exports only
#                                            the public names (version script)
#   libstrand.a                              the static library as installed:
#                                            one object per source file, the
#                                            same names global
#   libstrand.pc, lib/cmake/strand/          pkg-config and find_package()
#   libstrand-media.so.0, libstrand-media.a,  the same for the media parts,
#   libstrand-media.pc                       over libstrand (component media)
# In the build tree, build/lib/libstrand.a (target strand) and
# libstrand_media.a (target strand_media) keep every symbol: the suites and
# reference programs reach the internal calls.

set(STRAND_CMAKE_HELPERS ${CMAKE_CURRENT_LIST_DIR})
# What a library's own names that are not public become in its installed
# archive: a library's objects still reach one another's, and no program's
# names can meet them.
set(STRAND_PRIVATE_PREFIX strand_private_)

# The public names: identifiers of the public headers that carry a public
# prefix, and the few listed by name.  Writes the version script and the
# list of names the installed archive keeps.
function(strand_write_export_lists headers extra map_file keep_file)
  set(names ${extra})
  foreach(header ${headers})
    file(READ ${header} text)
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
    string(REGEX REPLACE "//[^\n]*" " " text "${text}")
    foreach(prefix ${STRAND_EXPORT_PREFIXES})
      string(REGEX MATCHALL "[^A-Za-z0-9_]${prefix}[A-Za-z0-9_]*" found " ${text}")
      foreach(name ${found})
        string(SUBSTRING "${name}" 1 -1 name)
        list(APPEND names ${name})
      endforeach()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  string(JOIN ";\n    " globals ${names})
  file(CONFIGURE OUTPUT ${map_file} CONTENT
    "/* Exported names, generated from the public headers. */\n{\n  global:\n    ${globals};\n  local:\n    *;\n};\n")
  string(JOIN "\n" lines ${names})
  file(CONFIGURE OUTPUT ${keep_file} CONTENT "${lines}\n")
endfunction()

# The installed forms of one library: TARGET the build tree's archive,
# NAME the installed name (strand: libstrand.so, libstrand.a), HEADERS its
# public header copies, EXTRA names exported without a prefix, LINK what
# the shared library links besides the archive's own dependencies.
function(strand_install_library)
  cmake_parse_arguments(L "" "TARGET;NAME;MIN_EXPORTS" "HEADERS;EXTRA;LINK" ${ARGN})
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${L_NAME}.map)
  set(keep ${CMAKE_CURRENT_BINARY_DIR}/${L_NAME}.exports)
  strand_write_export_lists("${L_HEADERS}" "${L_EXTRA}" ${map} ${keep})

  # The shared library: the archive's objects, whole.
  add_library(${L_TARGET}_shared SHARED $<TARGET_OBJECTS:${L_TARGET}>)
  set_target_properties(${L_TARGET}_shared PROPERTIES
    OUTPUT_NAME ${L_NAME} VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${map})
  get_target_property(deps ${L_TARGET} LINK_LIBRARIES)
  list(FILTER deps EXCLUDE REGEX "^strand")
  # what the archive links, also for what links this (libcdio's list for
  # libstrand-media)
  target_link_libraries(${L_TARGET}_shared PUBLIC ${L_LINK} ${deps})
  target_link_options(${L_TARGET}_shared PRIVATE "LINKER:--version-script=${map}")
  # libstrand-media finds the libstrand installed beside it first, wherever
  # the prefix was moved.
  set_target_properties(${L_TARGET}_shared PROPERTIES INSTALL_RPATH "$ORIGIN")
  if(NOT STRAND_SANITIZE AND NOT STRAND_LIBFUZZER)
    target_link_options(${L_TARGET}_shared PRIVATE "LINKER:--no-undefined")
  endif()

  # The installed archive: one object per source file, in which only the
  # public names (and the C++ runtime's weak template copies, which must
  # stay mergeable) keep their names.
  set(dist ${CMAKE_CURRENT_BINARY_DIR}/dist/lib${L_NAME}.a)
  set(objects ${CMAKE_CURRENT_BINARY_DIR}/dist/${L_NAME}.objects)
  file(GENERATE OUTPUT ${objects} CONTENT "$<JOIN:$<TARGET_OBJECTS:${L_TARGET}>,\n>\n")
  add_custom_command(OUTPUT ${dist}
    COMMAND ${CMAKE_COMMAND} -DOBJECTS=${objects} -DKEEP=${keep} -DOUT=${dist}
            -DPREFIX=${STRAND_PRIVATE_PREFIX} -DROOT=${CMAKE_CURRENT_BINARY_DIR}
            -DNM=${CMAKE_NM} -DOBJCOPY=${CMAKE_OBJCOPY} -DAR=${CMAKE_AR}
            -P ${STRAND_CMAKE_HELPERS}/strand_dist_archive.cmake
    DEPENDS ${L_TARGET} ${objects} ${keep} ${STRAND_CMAKE_HELPERS}/strand_dist_archive.cmake
    COMMENT "Making the installed lib${L_NAME}.a (public names only)")
  add_custom_target(${L_TARGET}_dist ALL DEPENDS ${dist})

  # Exported names: public prefixes only, the same in both forms.
  add_test(NAME ${L_TARGET}_exports
    COMMAND bash ${CMAKE_SOURCE_DIR}/unittests/install/check_exports.sh
            $<TARGET_FILE:${L_TARGET}_shared> ${dist} ${L_EXTRA})
  string(JOIN " " prefixes ${STRAND_EXPORT_PREFIXES})
  set(c_headers ${L_HEADERS})
  list(FILTER c_headers INCLUDE REGEX "\\.h$")
  string(JOIN " " c_headers ${c_headers})
  set_tests_properties(${L_TARGET}_exports PROPERTIES ENVIRONMENT
    "STRAND_EXPORT_PREFIXES=${prefixes};STRAND_PRIVATE_PREFIX=${STRAND_PRIVATE_PREFIX};STRAND_PUBLIC_HEADERS=${c_headers};STRAND_MIN_EXPORTS=${L_MIN_EXPORTS}")

  install(FILES ${dist} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(TARGETS ${L_TARGET}_shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${L_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/strand)
endfunction()

function(strand_finish_libraries)
  set(names)
  foreach(header ${STRAND_PUBLIC_HEADERS} ${STRAND_MEDIA_PUBLIC_HEADERS})
    get_filename_component(name ${header} NAME)
    list(APPEND names ${name})
  endforeach()
  set_property(GLOBAL PROPERTY STRAND_PUBLIC_HEADER_NAMES ${names})

  strand_install_library(TARGET strand NAME strand MIN_EXPORTS 100
    HEADERS ${STRAND_PUBLIC_HEADER_COPIES} EXTRA ${STRAND_EXPORT_EXTRA})
  if(STRAND_MEDIA)
    strand_install_library(TARGET strand_media NAME strand-media MIN_EXPORTS 10
      HEADERS ${STRAND_MEDIA_PUBLIC_HEADER_COPIES} LINK strand_shared)
  endif()
  strand_write_package_files()
endfunction()

# libstrand.pc, libstrand-media.pc and the CMake package, all relocatable.
function(strand_write_package_files)
  file(RELATIVE_PATH STRAND_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" STRAND_PC_TO_PREFIX "${STRAND_PC_TO_PREFIX}")
  foreach(lib STRAND STRAND_MEDIA)
    string(JOIN " " ${lib}_PC_REQUIRES_TEXT ${${lib}_PC_REQUIRES})
    string(JOIN " " ${lib}_PC_REQUIRES_PRIVATE_TEXT ${${lib}_PC_REQUIRES_PRIVATE})
  endforeach()
  configure_file(${STRAND_CMAKE_HELPERS}/libstrand.pc.in ${CMAKE_BINARY_DIR}/libstrand.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/libstrand.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(STRAND_MEDIA)
    configure_file(${STRAND_CMAKE_HELPERS}/libstrand-media.pc.in
      ${CMAKE_BINARY_DIR}/libstrand-media.pc @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/libstrand-media.pc
      DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endif()

  include(CMakePackageConfigHelpers)
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/strand)
  file(RELATIVE_PATH STRAND_CMAKE_TO_PREFIX /prefix/${cmake_dir} /prefix)
  set(STRAND_SOVERSION ${PROJECT_VERSION_MAJOR})
  set(STRAND_HAS_MEDIA ${STRAND_MEDIA})
  if(NOT STRAND_HAS_MEDIA)
    set(STRAND_HAS_MEDIA OFF)
  endif()
  configure_file(${STRAND_CMAKE_HELPERS}/strandTargets.cmake.in
    ${CMAKE_BINARY_DIR}/strandTargets.cmake @ONLY)
  configure_package_config_file(${STRAND_CMAKE_HELPERS}/strandConfig.cmake.in
    ${CMAKE_BINARY_DIR}/strandConfig.cmake INSTALL_DESTINATION ${cmake_dir})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/strandConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/strandConfig.cmake ${CMAKE_BINARY_DIR}/strandConfigVersion.cmake
    ${CMAKE_BINARY_DIR}/strandTargets.cmake DESTINATION ${cmake_dir})
endfunction()

# The reference test programs go to libexec/strand/, not bin/.  disc-selftest
# looks for its siblings at ../frontends/cli/marlo and ../frontends/xml/tennick
# relative to the directory it runs in, as in the build tree (build/test/).
# Installed, the same shape is kept below libexec/strand/: the program in
# test/, its siblings as links in frontends/ to the installed bin/ programs,
# and libexec/strand/disc-selftest a two-line script that runs it from test/.
function(strand_install_test_programs)
  set(dir ${CMAKE_INSTALL_LIBEXECDIR}/strand)
  foreach(program ${ARGN})
    if(NOT program STREQUAL "disc-selftest")
      install(TARGETS ${program} RUNTIME DESTINATION ${dir})
      continue()
    endif()
    install(TARGETS ${program} RUNTIME DESTINATION ${dir}/test)
    install(PROGRAMS ${STRAND_CMAKE_HELPERS}/disc-selftest.sh DESTINATION ${dir}
      RENAME disc-selftest)
    foreach(sibling cli/marlo xml/tennick)
      get_filename_component(name ${sibling} NAME)
      get_filename_component(group ${sibling} DIRECTORY)
      if(NOT TARGET ${name})
        continue()
      endif()
      file(RELATIVE_PATH link_target /prefix/${dir}/frontends/${group}
        /prefix/${CMAKE_INSTALL_BINDIR}/${name})
      install(CODE "
        set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/frontends/${sibling}\")
        get_filename_component(link_dir \"\${link}\" DIRECTORY)
        file(MAKE_DIRECTORY \"\${link_dir}\")
        file(REMOVE \"\${link}\")
        file(CREATE_LINK \"${link_target}\" \"\${link}\" SYMBOLIC)
        message(STATUS \"Installing: \${link} -> ${link_target}\")")
    endforeach()
  endforeach()
endfunction()
