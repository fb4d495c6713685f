# Checks that a program over the library, PROGRAM (the staged data source,
# or a tool), takes its image work from the staged LIBRARY
# (libMorviHalvo.so) and carries none of it itself:
#  - the library is NEEDED, found by the run path RUNPATH when one is given
#    (the data source's $ORIGIN/../Frameworks), and the loader (LDD)
#    resolves it to the staged file;
#  - the entry points and image operations it imports (the names of
#    EXPORTS) are undefined in it, and at least the calls IMPORTS names
#    ("|" between them; by default the data source's page,
#    light-adjustment and image calls) are imported;
#  - it defines no function of the image library's own (images, allocator,
#    logger, codec, Halvo filter), exported or not.
# Run with NM, READELF, LDD, PROGRAM, LIBRARY and EXPORTS set.
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../KezVS/ExportLists.cmake)
function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${errors}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

get_filename_component(library_name ${LIBRARY} NAME)
run(dynamic ${READELF} -d ${PROGRAM})
if(NOT dynamic MATCHES "NEEDED\\)[^\n]*\\[${library_name}\\]")
  message(FATAL_ERROR "${PROGRAM} does not need ${library_name}:\n${dynamic}")
endif()
if(DEFINED RUNPATH)
  if(NOT dynamic MATCHES "RUNPATH\\)[^\n]*\\[([^\n]*)\\]" OR NOT CMAKE_MATCH_1 STREQUAL RUNPATH)
    message(FATAL_ERROR "${PROGRAM} has no run path ${RUNPATH}:\n${dynamic}")
  endif()
endif()

run(resolved ${LDD} ${PROGRAM})
if(NOT resolved MATCHES "${library_name} => ([^ \n]+)")
  message(FATAL_ERROR "the loader does not find ${library_name} for ${PROGRAM}:\n${resolved}")
endif()
file(REAL_PATH "${CMAKE_MATCH_1}" found)
file(REAL_PATH "${LIBRARY}" staged)
if(NOT found STREQUAL staged)
  message(FATAL_ERROR "${library_name} resolves to ${found}, not to the staged ${staged}")
endif()

# The library's names, demangled as nm prints them.
kez_read_export_list(names ${EXPORTS})
run(defined ${NM} -D --defined-only -C ${PROGRAM})
run(undefined ${NM} -D --undefined-only -C ${PROGRAM})
string(REGEX MATCHALL "[^\n]+" defined_lines "${defined}")
string(REGEX MATCHALL "[^\n]+" undefined_lines "${undefined}")
set(defined_names)
foreach(line IN LISTS defined_lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" symbol "${line}")
  list(APPEND defined_names "${symbol}")
endforeach()
set(imported)
foreach(line IN LISTS undefined_lines)
  string(REGEX REPLACE "^ *U " "" symbol "${line}")
  list(APPEND imported "${symbol}")
endforeach()
set(own)
foreach(name IN LISTS names)
  if(name IN_LIST defined_names)
    list(APPEND own "${name}")
  endif()
endforeach()
if(own)
  message(FATAL_ERROR "${PROGRAM} defines names of ${library_name} itself: ${own}")
endif()
if(DEFINED IMPORTS)
  string(REPLACE "|" ";" calls "${IMPORTS}")
else()
  set(calls "Kez::Morvi::Halvo::FilterDuplex(Kez::Morvi::CImg&, Kez::Morvi::CImg&, Kez::Morvi::CImg&, Kez::Morvi::Halvo::tagFILTERDUPLEXINFO*)"
            "Kez::Morvi::Halvo::AdjustLightFirst(Kez::Morvi::Halvo::tagADJUSTINFO*, long)"
            "Kez::Morvi::CImg::createImg(Kez::tagIMAGEINFO&)" "Kez::Morvi::CImg::~CImg()")
endif()
foreach(name IN LISTS calls)
  if(NOT name IN_LIST imported)
    message(FATAL_ERROR "${PROGRAM} does not import ${name}")
  endif()
  if(NOT name IN_LIST names)
    message(FATAL_ERROR "${name} is not among the names of ${library_name}")
  endif()
endforeach()

# No copy of the image library inside, hidden or not: no function of its
# images, allocator, logger, codec or filter defined in the full symbol table.
run(all ${NM} --defined-only -C ${PROGRAM})
string(REGEX MATCHALL "[^\n]+" all_lines "${all}")
set(copies)
foreach(line IN LISTS all_lines)
  if(line MATCHES "^[0-9a-fA-F]+ [TtWw] (Kez::(Morvi::|PageMemory|KezLogger)[^ (]*)")
    list(APPEND copies "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(copies)
  list(REMOVE_DUPLICATES copies)
  message(FATAL_ERROR "${PROGRAM} carries code of the image library: ${copies}")
endif()
message(STATUS "${PROGRAM}: image work from ${staged}")
