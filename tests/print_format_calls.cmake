# Compiles each case of print_format_calls.cpp with the build's compiler: case 0,
# correct calls, must compile; each other case must fail, and the compiler's
# messages must hold the text its comment names, so that it failed in the check.
#   cmake -DCXX=compiler -DSOURCE_DIR=dir -P print_format_calls.cmake
set(file ${SOURCE_DIR}/tests/print_format_calls.cpp)
file(STRINGS ${file} cases REGEX "^#(el)?if DRX_CASE == [0-9]+  // ")
set(failed 0)
foreach(line IN LISTS cases)
  string(REGEX MATCH "DRX_CASE == ([0-9]+)  // (.*)" _ "${line}")
  set(n ${CMAKE_MATCH_1})
  set(want "${CMAKE_MATCH_2}")
  execute_process(
    COMMAND ${CXX} -std=c++20 -fsyntax-only -I${SOURCE_DIR} -I${SOURCE_DIR}/reader
      -DDRX_CASE=${n} ${file}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(n EQUAL 0)
    if(NOT status EQUAL 0)
      message("case 0 (${want}) does not compile:\n${output}")
      math(EXPR failed "${failed} + 1")
    endif()
  elseif(status EQUAL 0)
    message("case ${n} compiles, but should stop with: ${want}")
    math(EXPR failed "${failed} + 1")
  else()
    string(FIND "${output}" "${want}" at)
    if(at EQUAL -1)
      message("case ${n} fails without naming \"${want}\":\n${output}")
      math(EXPR failed "${failed} + 1")
    endif()
  endif()
endforeach()
list(LENGTH cases count)
if(count LESS 2)
  message(FATAL_ERROR "no cases found in ${file}")
endif()
if(failed GREATER 0)
  message(FATAL_ERROR "${failed} of ${count} cases wrong")
endif()
message("${count} cases as expected")
