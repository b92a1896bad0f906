# Installs the build into a fresh prefix and imports the package from there:
# the installed module must find the installed library, not the build tree's.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
set(code [=[
import os, sys
import orvocalib
prefix = os.path.realpath(sys.argv[1])
assert os.path.realpath(orvocalib.__file__).startswith(prefix + os.sep), orvocalib.__file__
libs = [l.split()[-1] for l in open("/proc/self/maps") if "liborvocalib.so" in l]
assert libs and all(os.path.realpath(l).startswith(prefix + os.sep) for l in libs), libs
with orvocalib.Calibrator() as cal:
    assert cal.creation.code == 0
print("installed package imports from", os.path.dirname(orvocalib.__file__))
]=])
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PYTHONPATH
                        PYTHONPATH=${PREFIX}/${PACKAGE_DIR} ${PYTHON} -c "${code}" ${PREFIX}
                WORKING_DIRECTORY ${PREFIX} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed package does not import: ${status}")
endif()
