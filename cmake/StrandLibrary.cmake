# The installed forms of libstrand, made once lib/CMakeLists.txt has named
# every part (strand_finish_library runs deferred, at the end of lib/):
#   libstrand.so.0 -> libstrand.so.VERSION  the shared library; exports only
#                                            the public names (version script)
#   libstrand.a                              the static library as installed:
#                                            one object, the same names global
#   libstrand.pc, lib/cmake/strand/          pkg-config and find_package()
# In the build tree, build/lib/libstrand.a (target strand) keeps every
# symbol: the suites and reference programs reach the internal calls.

set(STRAND_CMAKE_HELPERS ${CMAKE_CURRENT_LIST_DIR})

# The public names: identifiers of the public headers that carry a public
# prefix, and the few listed by name.  Writes the version script and the
# list of names the installed archive keeps global.
function(strand_write_export_lists map_file keep_file)
  set(names ${STRAND_EXPORT_EXTRA})
  foreach(header ${STRAND_PUBLIC_HEADER_COPIES})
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
    "/* libstrand's exported names, generated from its public headers. */\n{\n  global:\n    ${globals};\n  local:\n    *;\n};\n")
  string(JOIN "\n" lines ${names})
  file(CONFIGURE OUTPUT ${keep_file} CONTENT "${lines}\n")
endfunction()

function(strand_finish_library)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/strand.map)
  set(keep ${CMAKE_CURRENT_BINARY_DIR}/strand.exports)
  strand_write_export_lists(${map} ${keep})
  set(names)
  foreach(header ${STRAND_PUBLIC_HEADERS})
    get_filename_component(name ${header} NAME)
    list(APPEND names ${name})
  endforeach()
  set_property(GLOBAL PROPERTY STRAND_PUBLIC_HEADER_NAMES ${names})

  # The shared library: the same objects as the archive, whole.
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/strand_shared.cpp
    CONTENT "/* libstrand.so is the whole of libstrand.a; see lib/CMakeLists.txt. */\n")
  add_library(strand_shared SHARED ${CMAKE_CURRENT_BINARY_DIR}/strand_shared.cpp)
  set_target_properties(strand_shared PROPERTIES
    OUTPUT_NAME strand VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${map})
  target_link_libraries(strand_shared PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,strand>")
  target_link_options(strand_shared PRIVATE "LINKER:--version-script=${map}")
  if(NOT STRAND_SANITIZE AND NOT STRAND_LIBFUZZER)
    target_link_options(strand_shared PRIVATE "LINKER:--no-undefined")
  endif()

  # The installed archive: every object of libstrand.a linked into one, in
  # which only the public names (and the C++ runtime's weak template
  # copies, which must stay mergeable) remain global.
  set(dist ${CMAKE_CURRENT_BINARY_DIR}/dist/libstrand.a)
  add_custom_command(OUTPUT ${dist}
    COMMAND ${CMAKE_COMMAND} -DARCHIVE=$<TARGET_FILE:strand> -DKEEP=${keep} -DOUT=${dist}
            -DLD=${CMAKE_LINKER} -DNM=${CMAKE_NM} -DOBJCOPY=${CMAKE_OBJCOPY} -DAR=${CMAKE_AR}
            -P ${STRAND_CMAKE_HELPERS}/strand_dist_archive.cmake
    DEPENDS strand ${keep} ${STRAND_CMAKE_HELPERS}/strand_dist_archive.cmake
    COMMENT "Making the installed libstrand.a (public names only)")
  add_custom_target(strand_dist ALL DEPENDS ${dist})

  # Exported names: public prefixes only, the same in both forms.
  add_test(NAME library_exports
    COMMAND bash ${CMAKE_SOURCE_DIR}/unittests/install/check_exports.sh
            $<TARGET_FILE:strand_shared> ${dist} ${STRAND_EXPORT_EXTRA})
  string(JOIN " " prefixes ${STRAND_EXPORT_PREFIXES})
  set_tests_properties(library_exports PROPERTIES
    ENVIRONMENT "STRAND_EXPORT_PREFIXES=${prefixes};STRAND_PUBLIC_HEADER_DIR=${STRAND_PUBLIC_INCLUDE}/strand")

  install(FILES ${dist} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(TARGETS strand_shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${STRAND_PUBLIC_HEADER_COPIES} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/strand)
  strand_write_package_files()
endfunction()

# libstrand.pc and the CMake package, both relocatable.
function(strand_write_package_files)
  file(RELATIVE_PATH STRAND_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" STRAND_PC_TO_PREFIX "${STRAND_PC_TO_PREFIX}")
  string(JOIN " " STRAND_PC_REQUIRES_TEXT ${STRAND_PC_REQUIRES})
  string(JOIN " " STRAND_PC_REQUIRES_PRIVATE_TEXT ${STRAND_PC_REQUIRES_PRIVATE})
  configure_file(${STRAND_CMAKE_HELPERS}/libstrand.pc.in ${CMAKE_BINARY_DIR}/libstrand.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/libstrand.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  include(CMakePackageConfigHelpers)
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/strand)
  file(RELATIVE_PATH STRAND_CMAKE_TO_PREFIX /prefix/${cmake_dir} /prefix)
  set(STRAND_SHARED_FILE libstrand.so.${PROJECT_VERSION})
  set(STRAND_SONAME libstrand.so.${PROJECT_VERSION_MAJOR})
  set(STRAND_ALL_REQUIRES ${STRAND_PC_REQUIRES} ${STRAND_PC_REQUIRES_PRIVATE})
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
