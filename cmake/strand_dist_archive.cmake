# cmake -DARCHIVE=libstrand.a -DKEEP=names -DOUT=dist/libstrand.a -DLD= -DNM= -DOBJCOPY= -DAR=
#   -P strand_dist_archive.cmake
# Links every member of ARCHIVE into one object and makes every global it
# defines local except the names in KEEP and the weak definitions (inline
# and template copies, which the final link merges by name).
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
set(object ${dir}/libstrand.o)
execute_process(COMMAND ${LD} -r -o ${object} --whole-archive ${ARCHIVE}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ld -r ${ARCHIVE} failed")
endif()
execute_process(COMMAND ${NM} --defined-only -g ${object} OUTPUT_VARIABLE symbols
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm ${object} failed")
endif()
file(READ ${KEEP} keep)
string(REGEX MATCHALL "[^\n]+ [VWuv] [^\n]+" weak "${symbols}")
foreach(line ${weak})
  string(REGEX REPLACE "^.* [VWuv] " "" name "${line}")
  string(APPEND keep "${name}\n")
endforeach()
file(WRITE ${dir}/keep.txt "${keep}")
execute_process(COMMAND ${OBJCOPY} --keep-global-symbols=${dir}/keep.txt ${object}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objcopy ${object} failed")
endif()
file(REMOVE ${OUT})
execute_process(COMMAND ${AR} rcs ${OUT} ${object} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ar ${OUT} failed")
endif()
