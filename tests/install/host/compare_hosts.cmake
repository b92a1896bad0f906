# Runs the plain host application and the one with the library's names of its
# own; both must succeed and print the same results. In a cross build EMULATOR
# holds the words of the emulator they run under.
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/plain ${WORK_DIR}/own_names)
execute_process(COMMAND ${emulator} ${PLAIN} ${WORK_DIR}/plain
                OUTPUT_VARIABLE plain_out ERROR_VARIABLE plain_err RESULT_VARIABLE plain_rc)
execute_process(COMMAND ${emulator} ${OWN_NAMES} ${WORK_DIR}/own_names
                OUTPUT_VARIABLE own_out ERROR_VARIABLE own_err RESULT_VARIABLE own_rc)
message("plain host:\n${plain_out}")
if(NOT plain_rc EQUAL 0)
  message(FATAL_ERROR "the plain host failed (${plain_rc}):\n${plain_err}")
endif()
if(NOT own_rc EQUAL 0)
  message(FATAL_ERROR "the host with the library's names failed (${own_rc}):\n${own_out}\n${own_err}")
endif()
if(NOT plain_out STREQUAL own_out)
  message(FATAL_ERROR "the host with the library's names got other results:\n${own_out}")
endif()
