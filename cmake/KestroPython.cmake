# The cloud test bed runs on the interpreter that imports moto. Find it once, here, instead of trusting
# whichever python3 a later shell puts first on its PATH.
if(NOT KESTRO_PYTHON)
  set(_candidates)
  foreach(name python3 python3.11)
    find_program(_found_${name} ${name} NO_CACHE)
    if(_found_${name})
      list(APPEND _candidates ${_found_${name}})
    endif()
  endforeach()
  list(APPEND _candidates /usr/bin/python3)
  foreach(candidate IN LISTS _candidates)
    execute_process(
      COMMAND ${candidate} -c "import moto, boto3, botocore, sys; print(sys.executable)"
      OUTPUT_VARIABLE _exe OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _rc ERROR_QUIET)
    if(_rc EQUAL 0 AND _exe)
      set(KESTRO_PYTHON ${_exe} CACHE FILEPATH "Python interpreter with moto and boto3")
      break()
    endif()
  endforeach()
endif()
if(NOT KESTRO_PYTHON)
  message(WARNING "No python3 with moto and boto3 found: the cloud tests will fail. Run scripts/install-deps.sh.")
  set(KESTRO_PYTHON python3)
else()
  message(STATUS "Cloud test bed interpreter: ${KESTRO_PYTHON}")
endif()
