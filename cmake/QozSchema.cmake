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

# qoz_registration(<name> NAMESPACE <ns> SCHEMAS <file.qoz>... OUT <dir under the gen dir>
#                  BASENAME <base>)
#
# Generates <gen>/<OUT>/<BASENAME>.cc, the registration routine <ns>::qozInit<ns>() of
# every type the SCHEMAS declare (in the order given), builds it as the object library
# <name> and adds its objects to libdcbstate. Each schema must already be compiled by
# qoz_schema with OUT its directory and BASENAME its file name without extension, as
# pfc/config/config.qoz -> pfc/config/config.h.
function(qoz_registration name)
  cmake_parse_arguments(ARG "" "NAMESPACE;OUT;BASENAME" "SCHEMAS" ${ARGN})
  set(out_dir ${DCBSTATE_GEN_DIR}/${ARG_OUT})
  set(source ${out_dir}/${ARG_BASENAME}.cc)
  set(schema_args)
  set(schemas)
  set(producers)
  set(names)
  foreach(file IN LISTS ARG_SCHEMAS)
    get_filename_component(schema ${file} ABSOLUTE)
    file(RELATIVE_PATH schema_rel ${PROJECT_SOURCE_DIR} ${schema})
    get_filename_component(schema_dir ${schema} DIRECTORY)
    get_filename_component(rel_dir ${schema_rel} DIRECTORY)
    get_filename_component(stem ${schema} NAME_WE)
    set(header ${rel_dir}/${stem}.h)
    # The routine includes the schema's header: build after the target that generates it.
    set(producer)
    get_property(targets DIRECTORY ${schema_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(sources ${target} SOURCES)
      if(${DCBSTATE_GEN_DIR}/${header} IN_LIST sources)
        set(producer ${target})
      endif()
    endforeach()
    if(NOT producer)
      message(FATAL_ERROR "qoz_registration(${name}): no qoz_schema target generates ${header}")
    endif()
    list(APPEND producers ${producer})
    list(APPEND schemas ${schema})
    list(APPEND names ${schema_rel})
    list(APPEND schema_args --schema ${schema} --name ${schema_rel} --include ${header})
  endforeach()
  list(JOIN names ", " names_text)
  add_custom_command(
    OUTPUT ${source}
    COMMAND qozc --registration ${ARG_NAMESPACE} --out-dir ${out_dir} --basename ${ARG_BASENAME}
            ${schema_args}
    DEPENDS qozc ${schemas}
    COMMENT "Generating the ${ARG_NAMESPACE} registration from ${names_text}"
    VERBATIM)
  add_library(${name} OBJECT ${source})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${DCBSTATE_GEN_DIR})
  target_link_libraries(${name} PUBLIC qoz)
  add_dependencies(${name} ${producers})
  target_sources(dcbstate PRIVATE $<TARGET_OBJECTS:${name}>)
  add_dependencies(dcbstate ${name})
endfunction()
