# pip install --no-build-isolation from the source tree into a fresh virtual
# environment that sees Debian's packages (numpy, setuptools, wheel), nothing
# downloaded; then the installed package runs the example session from a
# folder outside the tree, with its stubs and its library beside it.
#   -DSOURCE_DIR= -DPYTHON= -DWORK_DIR=
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${status}\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
endfunction()
run(${PYTHON} -m venv --system-site-packages ${WORK_DIR}/venv)
set(ENV{ORVO_PIP_BUILD_DIR} ${WORK_DIR}/build)
set(ENV{PIP_NO_INDEX} 1)
set(ENV{PYTHONPATH} "")
run(${WORK_DIR}/venv/bin/python -m pip install --no-build-isolation --no-index ${SOURCE_DIR})
run(${WORK_DIR}/venv/bin/python -c
    "import os, orvocalib; d = os.path.dirname(orvocalib.__file__); print(d); \
assert d.startswith('${WORK_DIR}/venv/'), d; \
assert all(os.path.isfile(os.path.join(d, f)) for f in ('py.typed', '__init__.pyi', 'settings.yaml')); \
assert any(f.startswith('liborvocalib.so.') for f in os.listdir(d))")
run(${WORK_DIR}/venv/bin/python ${SOURCE_DIR}/python/examples/station_session.py ${WORK_DIR}/example_out)
message(STATUS "${run_out}")
