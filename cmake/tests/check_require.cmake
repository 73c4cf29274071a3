# Configures require_probe/ with the arguments of one case and checks that
# it fails naming the packages to install, or passes when nothing it needs
# is hidden:
#   cmake -DQX_SOURCE_DIR=... -DPROBE_BINARY_DIR=... -DGENERATOR=...
#         -DC_COMPILER=... -DCXX_COMPILER=... -DCASE=<name> -P check_require.cmake
# Packages are hidden from find_package by CMAKE_DISABLE_FIND_PACKAGE_<name>,
# from pkg-config by an empty search folder and programs by ignoring their
# folder (after the probe has found its compiler and build tool).

cmake_minimum_required(VERSION 3.25)

set(hide_pkgconfig FALSE)
set(args "")
set(expect_names "")
set(expect_absent "")
if(CASE STREQUAL "all_present")
elseif(CASE STREQUAL "no_qt")
  set(args -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON)
  set(expect_names qt6-webengine-dev qt6-webchannel-dev qt6-base-dev)
  set(expect_absent libcairo2-dev libgtest-dev zlib1g-dev)
elseif(CASE STREQUAL "no_pkgconfig_modules")
  set(hide_pkgconfig TRUE)
  set(expect_names libcairo2-dev libpango1.0-dev libcanberra-dev)
  set(expect_absent libgtest-dev)
elseif(CASE STREQUAL "no_libraries")
  set(args -DCMAKE_DISABLE_FIND_PACKAGE_pugixml=ON -DCMAKE_DISABLE_FIND_PACKAGE_jsoncpp=ON
           -DCMAKE_DISABLE_FIND_PACKAGE_CURL=ON)
  set(expect_names libpugixml-dev libjsoncpp-dev libcurl4-openssl-dev)
  set(expect_absent libcairo2-dev libgtest-dev)
elseif(CASE STREQUAL "no_test_frameworks")
  set(args -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
  set(expect_names libgtest-dev libbenchmark-dev)
  set(expect_absent qt6-webengine-dev)
elseif(CASE STREQUAL "no_lzma_alone")
  # Every folder it lies in, by any name (/bin may be a link to /usr/bin).
  set(folders "")
  string(REPLACE ":" ";" path "$ENV{PATH}")
  foreach(folder IN LISTS path ITEMS /usr/local/bin /usr/bin /bin)
    if(EXISTS ${folder}/lzma_alone)
      list(APPEND folders ${folder})
    endif()
  endforeach()
  list(JOIN folders "," folders)
  set(args -DQX_PROBE_IGNORE_PATH=${folders})
  set(expect_names lzma-alone)
  set(expect_absent zlib1g-dev libgtest-dev)
elseif(CASE STREQUAL "test_frameworks_unneeded")
  # Without tests and benchmarks their frameworks are not needed.
  set(args -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
           -DQX_BUILD_TESTS=OFF -DQX_BUILD_BENCH=OFF)
else()
  message(FATAL_ERROR "unknown case ${CASE}")
endif()

set(binary ${PROBE_BINARY_DIR}/${CASE})
file(REMOVE_RECURSE ${binary})
set(env "")
if(hide_pkgconfig)
  file(MAKE_DIRECTORY ${binary}-empty-pkgconfig)
  set(env PKG_CONFIG_LIBDIR=${binary}-empty-pkgconfig PKG_CONFIG_PATH=)
endif()
if(NOT args MATCHES "QX_BUILD_TESTS")
  list(APPEND args -DQX_BUILD_TESTS=ON -DQX_BUILD_BENCH=ON)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${env}
          ${CMAKE_COMMAND} -S ${QX_SOURCE_DIR}/cmake/tests/require_probe -B ${binary}
          -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
          -DQX_SOURCE_DIR=${QX_SOURCE_DIR} ${args}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)

if(NOT expect_names)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CASE}: configure failed with nothing hidden:\n${out}")
  endif()
  return()
endif()
if(rc EQUAL 0)
  message(FATAL_ERROR "${CASE}: configure passed with packages hidden:\n${out}")
endif()
# CMake wraps a long message over lines.
string(REGEX REPLACE "[ \n]+" " " flat "${out}")
string(REGEX MATCH "Missing build dependencies: install [^(]*" line "${flat}")
if(NOT line)
  message(FATAL_ERROR "${CASE}: no line naming the packages to install:\n${out}")
endif()
string(REPLACE " " ";" named "${line}")
foreach(package IN LISTS expect_names)
  if(NOT package IN_LIST named)
    message(FATAL_ERROR "${CASE}: ${package} is not named in \"${line}\"")
  endif()
endforeach()
foreach(package IN LISTS expect_absent)
  if(package IN_LIST named)
    message(FATAL_ERROR "${CASE}: ${package} is named though present in \"${line}\"")
  endif()
endforeach()
