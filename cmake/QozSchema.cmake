# qoz_schema(<name> SCHEMA <file.qoz> OUT <dir under the gen dir> BASENAME <base> [TEST])
#
# Compiles a schema into <gen>/<OUT>/<BASENAME>.h and .cc and builds the source as the
# object library <name>, whose objects go into libdcbstate (or, with TEST, only into the
# test executables that link <name>). The compiler rewrites an output only when its text
# changed, so an unchanged schema rebuilds nothing downstream.
#
# The schema's `import "<path>";` lines are read here: each imported schema must already be
# compiled by an earlier qoz_schema, whose header is built first; the schema is compiled
# again when an imported schema (or one that it imports) changes, and CMake reconfigures
# when the schema itself changes, so that a new import is seen.
# Appends the target compiling the schema at <rel> (relative to the source root) to
# <producers> and the schema files its output depends on to <depends>; `what` opens the
# error when no qoz_schema compiles it.
# (A macro, so that it appends to the caller's lists.)
macro(_qoz_schema_uses rel what producers_var depends_var)
  get_property(_qoz_producer GLOBAL PROPERTY QOZ_SCHEMA_TARGET_${rel})
  if(NOT _qoz_producer)
    message(FATAL_ERROR "${what} ${rel}, which no earlier qoz_schema compiles")
  endif()
  get_property(_qoz_files GLOBAL PROPERTY QOZ_SCHEMA_DEPENDS_${rel})
  list(APPEND ${producers_var} ${_qoz_producer})
  list(APPEND ${depends_var} ${_qoz_files})
endmacro()

function(qoz_schema name)
  cmake_parse_arguments(ARG "TEST" "SCHEMA;OUT;BASENAME" "" ${ARGN})
  set(out_dir ${DCBSTATE_GEN_DIR}/${ARG_OUT})
  set(header ${out_dir}/${ARG_BASENAME}.h)
  set(source ${out_dir}/${ARG_BASENAME}.cc)
  get_filename_component(schema ${ARG_SCHEMA} ABSOLUTE)
  file(RELATIVE_PATH schema_rel ${PROJECT_SOURCE_DIR} ${schema})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${schema})

  file(STRINGS ${schema} import_lines REGEX "^[ \t]*import[ \t]+\"[^\"]*\"")
  set(depends ${schema})
  set(producers)
  foreach(line IN LISTS import_lines)
    string(REGEX REPLACE "^[ \t]*import[ \t]+\"([^\"]*)\".*" "\\1" imported "${line}")
    _qoz_schema_uses(${imported} "${schema_rel} imports" producers depends)
  endforeach()
  list(REMOVE_DUPLICATES depends)
  set_property(GLOBAL PROPERTY QOZ_SCHEMA_TARGET_${schema_rel} ${name})
  set_property(GLOBAL PROPERTY QOZ_SCHEMA_DEPENDS_${schema_rel} ${depends})

  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND qozc --schema ${schema} --name ${schema_rel} --out-dir ${out_dir}
            --include ${ARG_OUT}/${ARG_BASENAME}.h --basename ${ARG_BASENAME}
            --import-root ${PROJECT_SOURCE_DIR}
    DEPENDS qozc ${depends}
    COMMENT "Compiling schema ${schema_rel}"
    VERBATIM)
  add_library(${name} OBJECT ${source} ${header})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${DCBSTATE_GEN_DIR})
  target_link_libraries(${name} PUBLIC qoz)
  if(producers)
    add_dependencies(${name} ${producers})
  endif()
  if(NOT ARG_TEST)
    target_sources(dcbstate PRIVATE $<TARGET_OBJECTS:${name}>)
    add_dependencies(dcbstate ${name})
    set_property(TARGET dcbstate APPEND PROPERTY DCBSTATE_GENERATED_HEADERS ${header})
  endif()
endfunction()

# qoz_registration(<name> NAMESPACE <ns> SCHEMAS <file.qoz>... ORDER <Type>...
#                  [OUT <dir under the gen dir> BASENAME <base> TEST])
#
# The registration routine <ns>::qozInit<ns>() of every type the SCHEMAS declare,
# registered in ORDER: every top-level type of the namespace once, in whatever order the
# namespace announces them (it may interleave the schemas); the compiler refuses an order
# that misses, repeats or invents a type. Each schema must already be compiled by
# qoz_schema; a schema's imports must be among the SCHEMAS.
#
# With TEST, generates <gen>/<OUT>/<BASENAME>.cc holding the routine alone, built as the
# object library <name> for the tests that link it. Otherwise the namespace joins the
# library's registration unit that qoz_library_registration generates.
function(qoz_registration name)
  cmake_parse_arguments(ARG "TEST" "NAMESPACE;OUT;BASENAME" "SCHEMAS;ORDER" ${ARGN})
  set(schema_args)
  set(depends)
  set(producers)
  set(names)
  foreach(file IN LISTS ARG_SCHEMAS)
    get_filename_component(schema ${file} ABSOLUTE)
    file(RELATIVE_PATH schema_rel ${PROJECT_SOURCE_DIR} ${schema})
    get_filename_component(rel_dir ${schema_rel} DIRECTORY)
    get_filename_component(stem ${schema} NAME_WE)
    # The routine includes the schema's header: build after the target that generates it.
    _qoz_schema_uses(${schema_rel} "qoz_registration(${name}) is given" producers depends)
    list(APPEND names ${schema_rel})
    list(APPEND schema_args --schema ${schema} --name ${schema_rel} --include ${rel_dir}/${stem}.h)
  endforeach()
  list(REMOVE_DUPLICATES depends)
  list(JOIN ARG_ORDER "," order)
  set(group --registration ${ARG_NAMESPACE} --order "${order}" ${schema_args})
  if(NOT ARG_TEST)
    set_property(GLOBAL PROPERTY QOZ_REGISTRATION_${ARG_NAMESPACE} "${group}")
    set_property(GLOBAL PROPERTY QOZ_REGISTRATION_DEPENDS_${ARG_NAMESPACE} ${depends})
    set_property(GLOBAL PROPERTY QOZ_REGISTRATION_PRODUCERS_${ARG_NAMESPACE} ${producers})
    set_property(GLOBAL PROPERTY QOZ_REGISTRATION_SCHEMAS_${ARG_NAMESPACE} ${names})
    return()
  endif()
  set(source ${DCBSTATE_GEN_DIR}/${ARG_OUT}/${ARG_BASENAME}.cc)
  list(JOIN names ", " names_text)
  _qoz_registration_source(${name} ${source} "${group}" "${depends}" "${producers}"
                           "the ${ARG_NAMESPACE} registration from ${names_text}")
endfunction()

# Generates `source` by qozc with `qozc_args` and builds it as the object library `name`.
function(_qoz_registration_source name source qozc_args depends producers what)
  get_filename_component(out_dir ${source} DIRECTORY)
  get_filename_component(basename ${source} NAME_WE)
  add_custom_command(
    OUTPUT ${source}
    COMMAND qozc ${qozc_args} --out-dir ${out_dir} --basename ${basename}
            --import-root ${PROJECT_SOURCE_DIR}
    DEPENDS qozc ${depends}
    COMMENT "Generating ${what}"
    VERBATIM)
  add_library(${name} OBJECT ${source})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${DCBSTATE_GEN_DIR})
  target_link_libraries(${name} PUBLIC qoz)
  add_dependencies(${name} ${producers})
endfunction()

# qoz_library_registration(<name> NAMESPACES <ns>... OUT <dir under the gen dir>
#                          BASENAME <base>)
#
# Generates <gen>/<OUT>/<BASENAME>.cc, the library's registration unit: the routine of
# every namespace that qoz_registration gave (without TEST), and their load-time
# initialisers, which run in the order of NAMESPACES, and the type-name section. Built as
# the object library <name> and added to libdcbstate last, so that its initialisers run
# after every other of the library's units.
function(qoz_library_registration name)
  cmake_parse_arguments(ARG "" "OUT;BASENAME" "NAMESPACES" ${ARGN})
  set(source ${DCBSTATE_GEN_DIR}/${ARG_OUT}/${ARG_BASENAME}.cc)
  set(groups)
  set(depends)
  set(producers)
  set(names)
  foreach(ns IN LISTS ARG_NAMESPACES)
    get_property(group GLOBAL PROPERTY QOZ_REGISTRATION_${ns})
    if(NOT group)
      message(FATAL_ERROR "qoz_library_registration(${name}): no qoz_registration of ${ns}")
    endif()
    get_property(ns_depends GLOBAL PROPERTY QOZ_REGISTRATION_DEPENDS_${ns})
    get_property(ns_producers GLOBAL PROPERTY QOZ_REGISTRATION_PRODUCERS_${ns})
    get_property(ns_names GLOBAL PROPERTY QOZ_REGISTRATION_SCHEMAS_${ns})
    list(APPEND groups ${group})
    list(APPEND depends ${ns_depends})
    list(APPEND producers ${ns_producers})
    list(APPEND names ${ns_names})
  endforeach()
  list(REMOVE_DUPLICATES depends)
  list(REMOVE_DUPLICATES producers)
  list(JOIN names ", " names_text)
  _qoz_registration_source(${name} ${source} "${groups};--load-time;yes" "${depends}"
                           "${producers}" "the library's registration from ${names_text}")
  target_sources(dcbstate PRIVATE $<TARGET_OBJECTS:${name}>)
  add_dependencies(dcbstate ${name})
endfunction()
