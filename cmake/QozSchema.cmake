# qoz_schema(<name> SCHEMA <file.qoz> OUT <dir under the gen dir> BASENAME <base>)
#
# Compiles a schema into <gen>/<OUT>/<BASENAME>.h and .cc, builds the source as the object
# library <name> and adds its objects to libdcbstate. The compiler rewrites an output only
# when its text changed, so an unchanged schema rebuilds nothing downstream.
function(qoz_schema name)
  cmake_parse_arguments(ARG "" "SCHEMA;OUT;BASENAME" "" ${ARGN})
  set(out_dir ${DCBSTATE_GEN_DIR}/${ARG_OUT})
  set(header ${out_dir}/${ARG_BASENAME}.h)
  set(source ${out_dir}/${ARG_BASENAME}.cc)
  get_filename_component(schema ${ARG_SCHEMA} ABSOLUTE)
  file(RELATIVE_PATH schema_rel ${PROJECT_SOURCE_DIR} ${schema})
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND qozc --schema ${schema} --name ${schema_rel} --out-dir ${out_dir}
            --include ${ARG_OUT}/${ARG_BASENAME}.h --basename ${ARG_BASENAME}
    DEPENDS qozc ${schema}
    COMMENT "Compiling schema ${schema_rel}"
    VERBATIM)
  add_library(${name} OBJECT ${source} ${header})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${DCBSTATE_GEN_DIR})
  target_link_libraries(${name} PUBLIC qoz)
  target_sources(dcbstate PRIVATE $<TARGET_OBJECTS:${name}>)
  add_dependencies(dcbstate ${name})
  set_property(TARGET dcbstate APPEND PROPERTY DCBSTATE_GENERATED_HEADERS ${header})
endfunction()
