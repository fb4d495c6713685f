# Fails unless the deliverable LIBRARY (read with NM) holds the static
# filter of its own MODEL and of no other: a library that carried another
# model's filter object would construct it at every load.
execute_process(COMMAND ${NM} -C --defined-only ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(filters)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ [bBdD] Kez::Morvi::([A-Za-z]+)::SpecialFilter$")
    list(APPEND filters ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT filters STREQUAL MODEL)
  message(FATAL_ERROR "${LIBRARY} holds the static filters of '${filters}', not of ${MODEL} alone")
endif()
message(STATUS "${LIBRARY}: the ${MODEL} static filter alone")
