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
  add_custom_command(
    OUTPUT ${out}.cpp ${out}.bin
    COMMAND qxrc ${script} ${out}.cpp ${out}.bin ${target} ${out}.d
    DEPENDS qxrc ${script}
    DEPFILE ${out}.d
    COMMENT "Compiling the resources of ${target}"
    VERBATIM)
  set_source_files_properties(${out}.cpp PROPERTIES OBJECT_DEPENDS ${out}.bin)
  target_sources(${target} PRIVATE ${out}.cpp)
endfunction()
