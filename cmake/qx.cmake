# Build helpers shared by every folder.
#
#   qx_library(<target> SOURCES ... [LIBS ...])
#   qx_module(<target> OUTPUT <File.dll> SOURCES ... [LIBS ...] [SUBDIR <dir>] [TEST])
#   qx_program(<target> OUTPUT <File.exe> SOURCES ... [LIBS ...] [SUBDIR <dir>] [EXPORTS])
#   qx_add_tests()
#   qx_test(<target> SOURCES ... [LIBS ...] [DEPENDS ...])
#   qx_bench(<target> SOURCES ... [LIBS ...])
#   qx_fuzz(<name> SOURCES ... [LIBS ...])
#   qx_fuzz_replay_program()
#   qx_c_string(<out> <text>)
#
# Modules and programs land in the installation folder ${QX_INSTALL_DIR}
# (or a sub-folder of it) and are built by the target `installation`; modules
# built only for tests land in ${QX_TESTMOD_DIR}.
# Their RUNPATH is $ORIGIN-relative only, so an installation copied elsewhere
# never searches the build folder. Test programs and benchmarks are never
# installed and keep the build folders in theirs.

set(QX_INSTALL_DIR ${CMAKE_BINARY_DIR}/qx CACHE INTERNAL "installation folder")
set(QX_TESTMOD_DIR ${CMAKE_BINARY_DIR}/testmods CACHE INTERNAL "modules built for tests")

foreach(sub config face Setting Block Data InfoData attachmodules User)
  file(MAKE_DIRECTORY ${QX_INSTALL_DIR}/${sub})
endforeach()
file(MAKE_DIRECTORY ${QX_TESTMOD_DIR})

# Text is GBK at run time; sources are UTF-8. GB18030 gives the same bytes as
# GBK (CP936) for every GBK character, and unlike CP936 it can also encode the
# few non-GBK characters in libstdc++'s own headers (<chrono> has a micro sign).
# clang writes literals in UTF-8 only, so it builds the fuzz targets and
# nothing else: there the few Chinese literals (log texts, the script's
# variable dump, Chinese numerals) are UTF-8, which no fuzz target reads.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  if(NOT QX_FUZZ)
    message(FATAL_ERROR "clang cannot compile literals to GBK: use g++ (clang builds only the fuzz preset)")
  endif()
else()
  add_compile_options(-finput-charset=UTF-8 -fexec-charset=GB18030)
endif()
add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(QX_WERROR)
  add_compile_options(-Werror)
endif()
if(QX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Shared objects resolve every symbol when linked. In fuzz builds the
# coverage hooks that instrumented code calls live in the fuzzing program,
# so the check is left out there.
set(QX_NO_UNDEFINED -Wl,--no-undefined)
if(QX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR QX_SANITIZE)
    message(FATAL_ERROR "QX_FUZZ needs clang and brings its own sanitizers (use the fuzz preset)")
  endif()
  add_compile_options(-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  set(QX_NO_UNDEFINED "")
endif()

# Visible from a module or program only what is marked QX_EXPORT.
function(_qx_hidden target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# RUNPATH of a binary that lands in `dir`: its own folder and, from a
# sub-folder, the installation folder (where libqxplatform.so lies), both
# relative to $ORIGIN. The build uses it as it is, without adding the folders
# of linked libraries.
function(_qx_origin_runpath target dir)
  file(RELATIVE_PATH rel ${dir} ${QX_INSTALL_DIR})
  set(runpath "$ORIGIN")
  if(rel)
    list(APPEND runpath "$ORIGIN/${rel}")
  endif()
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${runpath}")
endfunction()

# A static library linked into modules: position-independent, symbols hidden,
# includes from the repository root.
function(qx_library target)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} STATIC ${A_SOURCES})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  _qx_hidden(${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${A_LIBS})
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
    set_property(GLOBAL APPEND PROPERTY QX_INSTALLED_TARGETS ${target})
  endif()
  if(A_SUBDIR)
    set(dir ${dir}/${A_SUBDIR})
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${base} SUFFIX ${ext}
    LIBRARY_OUTPUT_DIRECTORY ${dir})
  _qx_origin_runpath(${target} ${dir})
  _qx_hidden(${target})
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL ${QX_NO_UNDEFINED})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE qxplatform ${A_LIBS})
endfunction()

function(qx_program target)
  cmake_parse_arguments(A "EXPORTS" "OUTPUT;SUBDIR" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  set_property(GLOBAL APPEND PROPERTY QX_INSTALLED_TARGETS ${target})
  get_filename_component(base ${A_OUTPUT} NAME_WE)
  get_filename_component(ext ${A_OUTPUT} EXT)
  set(dir ${QX_INSTALL_DIR})
  if(A_SUBDIR)
    set(dir ${dir}/${A_SUBDIR})
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${base} SUFFIX "${ext}"
    RUNTIME_OUTPUT_DIRECTORY ${dir})
  _qx_origin_runpath(${target} ${dir})
  if(A_EXPORTS)
    set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  endif()
  _qx_hidden(${target})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE qxplatform ${A_LIBS})
endfunction()

# Adds the calling folder's tests/ sub-folder, which must exist with its
# CMakeLists.txt (a folder whose tests are missing fails the build instead of
# skipping them). The top-level file checks that every tests/ folder of a
# listed folder was added this way.
function(qx_add_tests)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt)
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt is missing")
  endif()
  set_property(GLOBAL APPEND PROPERTY QX_TEST_FOLDERS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  if(QX_BUILD_TESTS)
    add_subdirectory(tests)
  endif()
endfunction()

# The C string literal of `text` in `out`, for sources generated into the
# build folder.
function(qx_c_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# A test program: GoogleTest with its own main and the shared test support
# (libs/test_support/), discovered by ctest. Test programs export their symbols so
# that modules can find a test host's QxvGetObject through the executable.
function(qx_test target)
  if(NOT QX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON
    BUILD_RPATH "${QX_INSTALL_DIR};${QX_TESTMOD_DIR}")
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  # The folders the tests use come from libs/test_support/build_paths.h at
  # run time; compile lines carry only paths relative to the checkout, so
  # that a checkout in another folder reuses the compiler cache.
  file(RELATIVE_PATH data ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/data)
  target_compile_definitions(${target} PRIVATE QX_TEST_DATA_SUBDIR="${data}")
  target_link_libraries(${target} PRIVATE qxplatform qxtestsupport ${A_LIBS}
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
  target_link_libraries(${target} PRIVATE qxplatform qxbuildpaths ${A_LIBS}
    benchmark::benchmark Threads::Threads)
  if(A_DEPENDS)
    add_dependencies(${target} ${A_DEPENDS})
  endif()
endfunction()

# A libFuzzer target over <name>_fuzz.cpp's LLVMFuzzerTestOneInput, called
# from fuzz/CMakeLists.txt; its inputs lie in fuzz/<name>/: seeds/ (the small
# corpus kept in the repository), reproducers/ (inputs that once found a fault
# since mended) and pending/ (inputs of faults not mended yet, never replayed).
# In the fuzz preset (clang) it builds the fuzzing program fuzz_<name>. In the
# other builds its sources go into the one replay program fuzz_replay (see
# qx_fuzz_replay_program), with the entry function renamed after the target,
# and the test fuzz_replay.<name> runs it over every seed and reproducer: one
# link for all targets instead of one each.
function(qx_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  file(GLOB seeds ${dir}/seeds/*)
  if(NOT seeds)
    message(FATAL_ERROR "fuzz target ${name} has no seeds in ${dir}/seeds")
  endif()
  set_property(GLOBAL APPEND PROPERTY QX_FUZZ_TARGETS ${name})
  if(QX_FUZZ)
    set(target fuzz_${name})
    add_executable(${target} ${A_SOURCES})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  elseif(QX_BUILD_TESTS)
    # A source shared by several targets (a helper) is compiled once.
    get_property(seen GLOBAL PROPERTY QX_FUZZ_REPLAY_SOURCES)
    set(sources "")
    foreach(source IN LISTS A_SOURCES)
      get_filename_component(source ${source} ABSOLUTE)
      if(NOT source IN_LIST seen)
        list(APPEND sources ${source})
        set_property(GLOBAL APPEND PROPERTY QX_FUZZ_REPLAY_SOURCES ${source})
      endif()
    endforeach()
    set(target fuzz_${name}_entry)
    add_library(${target} OBJECT ${sources})
    target_compile_definitions(${target} PRIVATE LLVMFuzzerTestOneInput=QxFuzzEntry_${name})
    add_test(NAME fuzz_replay.${name} COMMAND fuzz_replay ${name} ${dir})
    set_tests_properties(fuzz_replay.${name} PROPERTIES TIMEOUT 120)
  else()
    return()
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${A_LIBS} Threads::Threads)
endfunction()

# The replay program of every qx_fuzz target so far, called once after them:
# replay_main.cpp and a table from each target's name to its renamed entry.
function(qx_fuzz_replay_program)
  if(QX_FUZZ OR NOT QX_BUILD_TESTS)
    return()
  endif()
  get_property(names GLOBAL PROPERTY QX_FUZZ_TARGETS)
  set(table ${CMAKE_CURRENT_BINARY_DIR}/fuzz_entries.cpp)
  set(text "// Generated by qx_fuzz_replay_program: the entry of each fuzz target.\n")
  string(APPEND text "#include \"fuzz/replay_entries.h\"\n\n")
  foreach(name IN LISTS names)
    string(APPEND text "extern \"C\" int QxFuzzEntry_${name}(const uint8_t* data, size_t size);\n")
  endforeach()
  string(APPEND text "\nconst qx::fuzz::ReplayEntry qx::fuzz::kReplayEntries[] = {\n")
  foreach(name IN LISTS names)
    string(APPEND text "    {\"${name}\", QxFuzzEntry_${name}},\n")
  endforeach()
  string(APPEND text "    {nullptr, nullptr}};\n")
  file(CONFIGURE OUTPUT ${table} CONTENT "${text}" @ONLY)
  add_executable(fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/replay_main.cpp ${table})
  target_include_directories(fuzz_replay PRIVATE ${PROJECT_SOURCE_DIR})
  foreach(name IN LISTS names)
    target_link_libraries(fuzz_replay PRIVATE fuzz_${name}_entry)
  endforeach()
endfunction()
