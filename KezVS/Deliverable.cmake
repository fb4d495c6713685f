# kezvs_deliverable(<name> PROFILE <selector> [MODEL <model>] [EXPORTS <list>...])
#
# Links one virtual-scanner deliverable: a shared library of the core, one
# model layer and one model-profile selector of Morvi-1x/Profiles/, with the
# image library built in. Static libraries go in whole, so entries that
# nothing inside calls survive the link; an export map publishes exactly
# the names of the export lists (one name a line, # starts a comment;
# by default the lists every deliverable shares) and hides everything
# else; no symbol may stay undefined.

# Appends to <out> the static libraries among <targets> and their link
# dependencies (through umbrella and object libraries too).
function(_kezvs_static_closure out)
  set(found ${${out}})
  foreach(item IN LISTS ARGN)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(NOT TARGET ${item} OR item IN_LIST found)
      continue()
    endif()
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${item} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND found ${item})
    elseif(NOT type MATCHES "^(INTERFACE|OBJECT)_LIBRARY$")
      continue()
    endif()
    get_target_property(deps ${item} INTERFACE_LINK_LIBRARIES)
    if(deps)
      _kezvs_static_closure(found ${deps})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Reads the names of the export lists (by default the shared ones) into
# <out>, sorted.
function(kezvs_export_names out)
  set(lists ${ARGN})
  if(NOT lists)
    set(lists ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/exports/interface.txt
              ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/exports/morvi.txt)
  endif()
  set(names)
  foreach(list IN LISTS lists)
    file(STRINGS ${list} lines REGEX "^[A-Za-z_]")
    list(APPEND names ${lines})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  endforeach()
  list(SORT names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

function(kezvs_deliverable name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PROFILE;MODEL" "EXPORTS")
  if(NOT arg_PROFILE)
    message(FATAL_ERROR "kezvs_deliverable(${name}): PROFILE is required")
  endif()
  # What every deliverable carries besides its model.
  # The core brings the command set with it.
  set(core kezvs_core)

  kezvs_export_names(names ${arg_EXPORTS})
  set(map "{\n  global:\n")
  foreach(n IN LISTS names)
    string(APPEND map "    ${n};\n")
  endforeach()
  string(APPEND map "  local:\n    *;\n};\n")
  set(map_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  file(CONFIGURE OUTPUT ${map_file} CONTENT "${map}")

  set(parts ${core} ${arg_MODEL} morvi)
  add_library(${name} SHARED)
  target_link_libraries(${name} PRIVATE ${arg_PROFILE} ${parts})
  set(whole)
  _kezvs_static_closure(whole ${parts} ${arg_PROFILE})
  foreach(lib IN LISTS whole)
    # Every appearance of the library in the link, direct or through
    # another, takes the whole archive.
    set_property(TARGET ${name} PROPERTY LINK_LIBRARY_OVERRIDE_${lib} WHOLE_ARCHIVE)
  endforeach()
  target_link_options(${name} PRIVATE "LINKER:--version-script=${map_file}" "LINKER:--no-undefined")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map_file})
endfunction()
