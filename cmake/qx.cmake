# Build helpers shared by every folder.
#
#   qx_module(<target> OUTPUT <File.dll> SOURCES ... [LIBS ...] [SUBDIR <dir>] [TEST])
#   qx_program(<target> OUTPUT <File.exe> SOURCES ... [LIBS ...] [SUBDIR <dir>] [EXPORTS])
#   qx_test(<target> SOURCES ... [LIBS ...] [DEPENDS ...])
#   qx_bench(<target> SOURCES ... [LIBS ...])
#
# Modules and programs land in the installation folder ${QX_INSTALL_DIR}
# (or a sub-folder of it); modules built only for tests land in ${QX_TESTMOD_DIR}.

set(QX_INSTALL_DIR ${CMAKE_BINARY_DIR}/qx CACHE INTERNAL "installation folder")
set(QX_TESTMOD_DIR ${CMAKE_BINARY_DIR}/testmods CACHE INTERNAL "modules built for tests")

foreach(sub config face Setting Block Data InfoData attachmodules User)
  file(MAKE_DIRECTORY ${QX_INSTALL_DIR}/${sub})
endforeach()
file(MAKE_DIRECTORY ${QX_TESTMOD_DIR})

# Text is GBK at run time; sources are UTF-8. GB18030 gives the same bytes as
# GBK (CP936) for every GBK character, and unlike CP936 it can also encode the
# few non-GBK characters in libstdc++'s own headers (<chrono> has a micro sign).
add_compile_options(-finput-charset=UTF-8 -fexec-charset=GB18030)
add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(QX_WERROR)
  add_compile_options(-Werror)
endif()
if(QX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Visible from a module or program only what is marked QX_EXPORT.
function(_qx_hidden target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

function(qx_module target)
  cmake_parse_arguments(A "TEST" "OUTPUT;SUBDIR" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${A_SOURCES})
  get_filename_component(base ${A_OUTPUT} NAME_WE)
  get_filename_component(ext ${A_OUTPUT} EXT)
  if(A_TEST)
    set(dir ${QX_TESTMOD_DIR})
  else()
    set(dir ${QX_INSTALL_DIR})
  endif()
  if(A_SUBDIR)
    set(dir ${dir}/${A_SUBDIR})
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${base} SUFFIX ${ext}
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    BUILD_RPATH "$ORIGIN;${QX_INSTALL_DIR}"
    INSTALL_RPATH "$ORIGIN")
  _qx_hidden(${target})
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE qxplatform ${A_LIBS})
endfunction()

function(qx_program target)
  cmake_parse_arguments(A "EXPORTS" "OUTPUT;SUBDIR" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  get_filename_component(base ${A_OUTPUT} NAME_WE)
  get_filename_component(ext ${A_OUTPUT} EXT)
  set(dir ${QX_INSTALL_DIR})
  if(A_SUBDIR)
    set(dir ${dir}/${A_SUBDIR})
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${base} SUFFIX "${ext}"
    RUNTIME_OUTPUT_DIRECTORY ${dir}
    BUILD_RPATH "$ORIGIN;${QX_INSTALL_DIR}")
  if(A_EXPORTS)
    set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  endif()
  _qx_hidden(${target})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE qxplatform ${A_LIBS})
endfunction()

# A test program: GoogleTest with its own main, discovered by ctest. Test
# programs export their symbols so that modules can find a test host's
# QxvGetObject through the executable.
function(qx_test target)
  if(NOT QX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON
    BUILD_RPATH "${QX_INSTALL_DIR};${QX_TESTMOD_DIR}")
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE
    QX_INSTALL_DIR="${QX_INSTALL_DIR}"
    QX_TESTMOD_DIR="${QX_TESTMOD_DIR}"
    QX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  target_link_libraries(${target} PRIVATE qxplatform ${A_LIBS}
    GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(A_DEPENDS)
    add_dependencies(${target} ${A_DEPENDS})
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT 120)
endfunction()

# A benchmark program (Google Benchmark); built by CI, never run by it.
function(qx_bench target)
  if(NOT QX_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
    BUILD_RPATH "${QX_INSTALL_DIR};${QX_TESTMOD_DIR}")
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE
    QX_INSTALL_DIR="${QX_INSTALL_DIR}" QX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PRIVATE qxplatform ${A_LIBS}
    benchmark::benchmark Threads::Threads)
  if(A_DEPENDS)
    add_dependencies(${target} ${A_DEPENDS})
  endif()
endfunction()
