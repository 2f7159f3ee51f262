# Compiles each golden schema with qozc and compares the output with the files committed
# beside it, so that a change to any emitter template shows in review as a change to the
# expected code. Run with -DUPDATE=ON (scripts/update_golden.sh) to rewrite them.
#
#   cmake -DQOZC=<qozc> -DGOLDEN_DIR=<codegen/golden> -DWORK_DIR=<scratch dir> [-DUPDATE=ON]
#         -P golden_test.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run_qozc)
  execute_process(COMMAND ${QOZC} ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "qozc ${ARGN} failed: ${err}")
  endif()
endfunction()

# One schema: <base>.qoz -> <base>.h and <base>.cc.
set(outputs)
# The import root is the source tree, two levels above codegen/golden.
get_filename_component(root ${GOLDEN_DIR}/../.. ABSOLUTE)
foreach(base small more)
  run_qozc(--schema ${GOLDEN_DIR}/${base}.qoz --name codegen/golden/${base}.qoz
           --out-dir ${WORK_DIR} --include codegen/golden/${base}.h --basename ${base}
           --import-root ${root})
  list(APPEND outputs ${base}.h ${base}.cc)
endforeach()
run_qozc(--registration Golden --out-dir ${WORK_DIR} --basename golden_registration
         --import-root ${root} --order Colour,Pair,Span,Leaf,Tree,Level,Slot,Label,Row,Cell,Board,Lamp,Shelf
         --schema ${GOLDEN_DIR}/small.qoz --name codegen/golden/small.qoz
         --include codegen/golden/small.h
         --schema ${GOLDEN_DIR}/more.qoz --name codegen/golden/more.qoz
         --include codegen/golden/more.h)
list(APPEND outputs golden_registration.cc)

set(failed)
foreach(file IN LISTS outputs)
  if(UPDATE)
    file(COPY_FILE ${WORK_DIR}/${file} ${GOLDEN_DIR}/${file})
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${GOLDEN_DIR}/${file}
                          ${WORK_DIR}/${file} RESULT_VARIABLE different)
  if(different)
    execute_process(COMMAND diff -u ${GOLDEN_DIR}/${file} ${WORK_DIR}/${file}
                    OUTPUT_VARIABLE diff)
    message("${file} differs from the generated code:\n${diff}")
    list(APPEND failed ${file})
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "generated code changed: ${failed}; if the change is meant, "
                      "run scripts/update_golden.sh and review the diff")
endif()
