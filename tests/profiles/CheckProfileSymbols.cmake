# Fails when the program PROGRAM holds a symbol naming any of the models in
# FOREIGN (names matched without case, so kPavikThreshold and pavikProfile
# count), or none naming its own model OWN.
execute_process(COMMAND ${NM} -C ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${PROGRAM}")
endif()
string(TOLOWER "${symbols}" symbols)
foreach(name ${FOREIGN})
  string(TOLOWER "${name}" name)
  string(REGEX MATCHALL "[^\n]*${name}[^\n]*" found "${symbols}")
  if(found)
    message(FATAL_ERROR "${PROGRAM} carries another model's symbols:\n${found}")
  endif()
endforeach()
string(TOLOWER "${OWN}" own)
if(NOT symbols MATCHES "${own}")
  message(FATAL_ERROR "${PROGRAM} carries no symbol of its own model ${OWN}")
endif()
