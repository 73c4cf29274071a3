# The resource compiler's source text must follow its data: two scripts
# whose data has the same layout but other bytes give different texts (a
# compiler cache keyed on the text would otherwise hand out an object with
# the other data), and the same script gives the same text in any folder.
#   cmake -DQXRC=<qxrc> -DWORK_DIR=<folder> -P check_resource_text.cmake

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
foreach(case a b a_elsewhere)
  string(REGEX REPLACE "_.*" "" letter ${case})
  string(TOUPPER ${letter} text)
  set(dir ${WORK_DIR}/${case})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/res.rcs "string 1 \"${text}\"\n")
  execute_process(COMMAND ${QXRC} ${dir}/res.rcs out.cpp out.bin sym WORKING_DIRECTORY ${dir}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "qxrc failed on ${case}: ${err}")
  endif()
  file(READ ${dir}/out.cpp cpp_${case})
  file(SIZE ${dir}/out.bin size_${case})
endforeach()

if(NOT size_a EQUAL size_b)
  message(FATAL_ERROR "the two scripts' data differ in size (${size_a}, ${size_b}): no check of the text")
endif()
if(cpp_a STREQUAL cpp_b)
  message(FATAL_ERROR "other data of the same size gave the same source text:\n${cpp_a}")
endif()
if(NOT cpp_a STREQUAL cpp_a_elsewhere)
  message(FATAL_ERROR "the same script gave other texts in two folders:\n${cpp_a}\n${cpp_a_elsewhere}")
endif()
