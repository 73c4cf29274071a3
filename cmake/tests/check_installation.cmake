# The target `installation` (what scripts/run builds) makes the installed
# modules and programs and nothing built for tests, benchmarks or fuzzing:
#   cmake -DNINJA=... -DBUILD_DIR=... -P check_installation.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t query installation
  RESULT_VARIABLE rc OUTPUT_VARIABLE direct ERROR_VARIABLE direct)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "no target installation:\n${direct}")
endif()
foreach(file qx/qxhost qx/Corvel.dll qx/cef/Plexor.dll qx/cef/PlexorEngine.dll
             qx/attachmodules/Squashel.dll qx/qxquoteserver)
  if(NOT direct MATCHES "\n *${file}\n")
    message(FATAL_ERROR "installation does not build ${file}:\n${direct}")
  endif()
endforeach()

# Every file it is made from, however deep: no source of a test, benchmark
# or fuzz target among them.
execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t inputs installation
  RESULT_VARIABLE rc OUTPUT_VARIABLE inputs ERROR_VARIABLE inputs)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ninja -t inputs failed:\n${inputs}")
endif()
string(REPLACE "\n" ";" inputs "${inputs}")
foreach(input IN LISTS inputs)
  if(input MATCHES "(^|/)(tests|bench|fuzz)/" OR input MATCHES "cmake_object_order_depends_target_.*_(tests|bench|replay)$")
    message(FATAL_ERROR "installation is built from ${input}")
  endif()
endforeach()
