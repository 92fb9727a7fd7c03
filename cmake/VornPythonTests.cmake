# vorn_python_tests(PREFIX LABEL TIMEOUT): each test_*.py of the calling
# folder becomes the ctest test PREFIX_<name>, run with python3 -m unittest
# against the built server and stand-in daemon. In cross builds every binary
# is started through the emulator, and the time limit is five times longer.
function(vorn_python_tests prefix label timeout)
  find_package(Python3 COMPONENTS Interpreter)
  if(NOT Python3_Interpreter_FOUND)
    message(STATUS "python3 not found: ${prefix} tests left out")
    return()
  endif()
  set(env
    VORN_WHOISD=$<TARGET_FILE:vorn-whoisd>
    VORN_STUB=$<TARGET_FILE:vornd-stub>
    VORN_RECORDS=${PROJECT_SOURCE_DIR}/stub/sample-records.json
    PYTHONDONTWRITEBYTECODE=1)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
    list(APPEND env "VORN_EMULATOR=${emulator}")
    math(EXPR timeout "${timeout} * 5")
  endif()
  file(GLOB files RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/test_*.py)
  foreach(file ${files})
    string(REGEX REPLACE "^test_(.*)\\.py$" "\\1" name ${file})
    add_test(NAME ${prefix}_${name}
             COMMAND ${Python3_EXECUTABLE} -m unittest -v ${file}
             WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${prefix}_${name} PROPERTIES
      ENVIRONMENT "${env}" TIMEOUT ${timeout} LABELS ${label})
  endforeach()
endfunction()
