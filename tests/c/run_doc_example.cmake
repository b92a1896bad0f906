# Runs the C example of docs/interface.md on a dual OTP image that passes the
# default settings' camera check: exit 0, the check passed, the text written.
# In a cross build EMULATOR holds the words of the emulator it runs under.
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${emulator} ${EXAMPLE} ${SETTINGS} ${IMAGE} ${WORK_DIR}/dual_otp.txt
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "RGB fx 163.20 fy 163.10 cx 120.40 cy 89.70 px\n"
   OR NOT out MATCHES "camera check: passed\n")
  message(FATAL_ERROR "the example gave ${rc}:\n${out}\n${err}")
endif()
file(READ ${WORK_DIR}/dual_otp.txt text)
if(NOT text MATCHES "Version=1\tDistanceNum=1\tPassFlag=1\t")
  message(FATAL_ERROR "unexpected text dump:\n${text}")
endif()
