# Resources compiled into a module.
#
#   qx_resources(<target> <script>)
#
# Compiles the resource script (format: libs/platform/rc/resource_compiler.cpp)
# into data carried by the target and a source that registers it against
# the module's handle when the module loads (libs/platform/resource.h). The
# script and every file it names are tracked, so editing them rebuilds.

add_executable(qxrc ${PROJECT_SOURCE_DIR}/libs/platform/rc/resource_compiler.cpp)
# A build tool: no sanitizers, so that it runs the same on every preset.
set_target_properties(qxrc PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
target_compile_options(qxrc PRIVATE -fno-sanitize=all)
target_link_options(qxrc PRIVATE -fno-sanitize=all)

function(qx_resources target script)
  get_filename_component(script ${script} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  # Under Ninja, which runs the compiler in the build folder, the source names
  # the data relative to that folder, so that its text is the same in a
  # checkout in any folder. (The compiler cache never stores such a source:
  # the assembler reads the data itself.)
  set(bin ${out}.bin)
  if(CMAKE_GENERATOR MATCHES "Ninja")
    file(RELATIVE_PATH bin ${CMAKE_BINARY_DIR} ${out}.bin)
  endif()
  add_custom_command(
    OUTPUT ${out}.cpp ${out}.bin
    COMMAND qxrc ${script} ${out}.cpp ${bin} ${target} ${out}.d
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DEPENDS qxrc ${script}
    DEPFILE ${out}.d
    COMMENT "Compiling the resources of ${target}"
    VERBATIM)
  set_source_files_properties(${out}.cpp PROPERTIES OBJECT_DEPENDS ${out}.bin)
  target_sources(${target} PRIVATE ${out}.cpp)
endfunction()
