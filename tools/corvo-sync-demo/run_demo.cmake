# Runs corvo-sync-demo on a generated survey file of 25,013 bytes (many
# stages, a short last packet) and on an empty one, and compares the copies.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/sync)
string(REPEAT "0123456789 shot 42.5 -12.25 317.0 1.5\n" 641 text)
string(APPEND text "end")
file(WRITE ${WORK}/HOLE7.raw "${text}")
file(WRITE ${WORK}/EMPTY.raw "")

foreach(name HOLE7.raw EMPTY.raw)
  execute_process(COMMAND ${DEMO} --survey ${WORK}/${name} --sync-dir ${WORK}/sync
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "corvo-sync-demo failed on ${name} (${rc}): ${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${name} ${WORK}/sync/${name}
                  RESULT_VARIABLE same)
  if(NOT same EQUAL 0)
    message(FATAL_ERROR "the copy of ${name} differs")
  endif()
endforeach()

execute_process(COMMAND ${DEMO} --survey ${WORK}/missing.raw --sync-dir ${WORK}/sync
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "corvo-sync-demo succeeded without a survey file")
endif()
