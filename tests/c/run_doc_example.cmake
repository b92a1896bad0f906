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

# The same module rotated 10 degrees about the optical axis (rotation bytes
# 179..214 replaced, checksum recomputed): the example takes the rotation
# over with the image and fails the module (exit 1), the text still written.
file(READ ${IMAGE} hex HEX)
string(SUBSTRING "${hex}" 0 358 head)
string(SUBSTRING "${hex}" 430 24 tail)
set(rotated "${head}5c1c7c3fd4d031be00000000d4d0313e5c1c7c3f0000000000000000000000000000803f${tail}")
set(sum 0)
foreach(i RANGE 0 226)
  math(EXPR at "${i} * 2")
  string(SUBSTRING "${rotated}" ${at} 2 byte)
  math(EXPR sum "${sum} + 0x${byte}")
endforeach()
math(EXPR checksum "${sum} % 255 + 1" OUTPUT_FORMAT HEXADECIMAL)
string(REGEX REPLACE "^0x" "" checksum "${checksum}")
string(LENGTH "${checksum}" len)
if(len EQUAL 1)
  set(checksum "0${checksum}")
endif()
file(WRITE ${WORK_DIR}/rotated.hex "${rotated}${checksum}")
execute_process(COMMAND xxd -r -p ${WORK_DIR}/rotated.hex ${WORK_DIR}/rotated.bin RESULT_VARIABLE xrc)
if(NOT xrc EQUAL 0)
  message(FATAL_ERROR "could not write the rotated image")
endif()
execute_process(COMMAND ${emulator} ${EXAMPLE} ${SETTINGS} ${WORK_DIR}/rotated.bin
                        ${WORK_DIR}/rotated.txt
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 1 OR NOT out MATCHES "camera check: failed\n")
  message(FATAL_ERROR "the rotated module gave ${rc}:\n${out}\n${err}")
endif()
