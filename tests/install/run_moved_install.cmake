# Installs the whole product (library, station tool, default settings, docs)
# into a scratch prefix, moves the tree to another prefix, and runs the demo
# of the moved tool from an unrelated working folder: it must find its library
# and its default settings relative to its own executable. No installed binary
# may carry the source or the build folder's path.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/first
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
file(RENAME ${WORK_DIR}/first ${WORK_DIR}/moved)
set(prefix ${WORK_DIR}/moved)
foreach(f bin/orvo-calib share/orvocalib/settings.yaml share/doc/orvocalib/README.md
          share/doc/orvocalib/interface.md share/doc/orvocalib/capture-format.md
          share/doc/orvocalib/examples/recheck_module.c)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(READ ${prefix}/share/orvocalib/settings.yaml installed_settings)
file(READ ${SOURCE_DIR}/config/settings.yaml source_settings)
if(NOT installed_settings STREQUAL source_settings)
  message(FATAL_ERROR "the installed settings differ from config/settings.yaml")
endif()

# The demo, from a folder outside both trees (through the emulator in a cross
# build: EMULATOR holds its words).
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
file(MAKE_DIRECTORY ${WORK_DIR}/elsewhere)
execute_process(COMMAND ${emulator} ${prefix}/bin/orvo-calib demo --out out
                WORKING_DIRECTORY ${WORK_DIR}/elsewhere
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "RESULT: PASS")
  message(FATAL_ERROR "demo of the moved install gave ${rc}:\n${out}\n${err}")
endif()
string(FIND "${out}" "${prefix}/share/orvocalib/settings.yaml" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the demo did not use the moved tree's settings:\n${out}")
endif()
if(NOT EXISTS ${WORK_DIR}/elsewhere/out/dual_otp.bin)
  message(FATAL_ERROR "the demo wrote no dual_otp.bin in its working folder")
endif()

# No folder of the build machine in any installed binary. The sanitizer
# builds are exempt: the compiler's sanitizer metadata keeps each source file's
# full path (not mapped by -ffile-prefix-map), and they are test builds, not
# the product.
if(SANITIZED)
  return()
endif()
file(GLOB_RECURSE binaries ${prefix}/bin/* ${prefix}/lib/*.so*)
foreach(binary IN LISTS binaries)
  if(IS_SYMLINK ${binary})
    continue()
  endif()
  foreach(folder ${SOURCE_DIR} ${BUILD_DIR})
    string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" pattern "${folder}")
    file(STRINGS ${binary} hits REGEX "${pattern}")
    if(hits)
      list(GET hits 0 first)
      message(FATAL_ERROR "${binary} carries the path ${folder}: ${first}")
    endif()
  endforeach()
endforeach()
