# Installs the built library into a scratch prefix, configures an outside
# project that finds it with find_package(OrvoCalib), builds its C program and
# runs it against the default settings.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
foreach(f include/orvo_calib.h include/orvo_calib.hpp lib/pkgconfig/orvocalib.pc
          lib/cmake/OrvoCalib/OrvoCalibConfig.cmake)
  if(NOT EXISTS ${WORK_DIR}/prefix/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# A cross build's consumer uses the same toolchain and root; the toolchain
# searches only the root, so the scratch prefix becomes one more root.
set(cross_args "")
if(CONSUMER_TOOLCHAIN)
  set(cross_args -DCMAKE_TOOLCHAIN_FILE=${CONSUMER_TOOLCHAIN} -DORVO_ARM64_ROOT=${CONSUMER_ROOT}
                 -DCMAKE_FIND_ROOT_PATH=${WORK_DIR}/prefix)
endif()
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer
                        -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix
                        "-DCMAKE_C_FLAGS=${CONSUMER_FLAGS}"
                        "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}"
                        ${cross_args}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "consumer configure failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "consumer build failed")
endif()
execute_process(COMMAND ${emulator} ${WORK_DIR}/build/consumer ${SETTINGS} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "consumer run failed")
endif()

# The pkg-config file names the installed headers and library.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${WORK_DIR}/prefix/lib/pkgconfig
                          ${PKG_CONFIG} --cflags --libs orvocalib
                  OUTPUT_VARIABLE pc_out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT pc_out MATCHES "-I${WORK_DIR}/prefix/lib/pkgconfig/../../include" OR NOT pc_out MATCHES "-lorvocalib")
    message(FATAL_ERROR "pkg-config gave: ${pc_out}")
  endif()
endif()

# A C consumer on a machine without OpenCV's development files: OpenCV's
# CMake package is hidden from find_package and its .pc file from
# pkg-config; the C interface target and orvocalib.pc need neither.
if(NOT CONSUMER_TOOLCHAIN)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer_c
                          -B ${WORK_DIR}/build_c -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix
                          -DCMAKE_DISABLE_FIND_PACKAGE_OpenCV=TRUE
                          "-DCMAKE_C_FLAGS=${CONSUMER_FLAGS}"
                          "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "C consumer configure without OpenCV failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build_c RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "C consumer build without OpenCV failed")
  endif()
  execute_process(COMMAND ${WORK_DIR}/build_c/consumer ${SETTINGS} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "C consumer run failed")
  endif()
  if(PKG_CONFIG)
    # Only the installed prefix is searched: opencv4.pc is out of sight.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${WORK_DIR}/prefix/lib/pkgconfig
                            PKG_CONFIG_PATH=
                            ${PKG_CONFIG} --cflags --libs orvocalib
                    OUTPUT_VARIABLE pc_c OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "pkg-config orvocalib needs more than the prefix: ${pc_c}")
    endif()
    separate_arguments(pc_words UNIX_COMMAND "${pc_c}")
    execute_process(COMMAND cc -std=c11 ${CONSUMER_FLAGS} ${SOURCE_DIR}/tests/c/c_header_test.c ${pc_words}
                            -Wl,-rpath,${WORK_DIR}/prefix/lib -o ${WORK_DIR}/consumer_pc
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "C consumer build with pkg-config failed")
    endif()
    execute_process(COMMAND ${WORK_DIR}/consumer_pc ${SETTINGS} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "C consumer (pkg-config) run failed")
    endif()
  endif()
endif()
