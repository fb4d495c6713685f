# kezvs_deliverable(<name> PROFILE <selector> [MODEL <model>] [EXPORTS <list>...])
#
# Links one virtual-scanner deliverable: a shared library of the core, one
# model layer and one model-profile selector of Morvi-1x/Profiles/, with the
# image library built in. Static libraries go in whole, so entries that
# nothing inside calls survive the link, all but the stage layer, which
# holds every model's stages and filter objects: of it the link takes what
# the deliverable calls, so no other model's static filter is constructed
# when it loads. An export map publishes exactly the names of the export
# lists (ExportLists.cmake; by default the virtual scanner's interface and
# the image library's shared list) and hides everything else; no symbol
# may stay undefined.

include(${CMAKE_CURRENT_LIST_DIR}/ExportLists.cmake)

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
              ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../Morvi-1x/exports.txt)
  endif()
  set(names)
  foreach(list IN LISTS lists)
    kez_read_export_list(lines ${list} DEPENDS read)
    list(APPEND names ${lines})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${read})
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
  set(map_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  kez_export_map(${map_file} ${names})

  set(parts ${core} ${arg_MODEL} morvi)
  add_library(${name} SHARED)
  target_link_libraries(${name} PRIVATE ${arg_PROFILE} ${parts})
  kez_link_deliverable(${name} ${map_file} ${parts} ${arg_PROFILE})
endfunction()

# Links the shared library <target> from <libraries> (already among its
# link libraries): each static library among them and below them whole but
# the stage layer, taken by what is called; the version script <map_file>;
# no symbol left undefined.
function(kez_link_deliverable target map_file)
  set(whole)
  _kezvs_static_closure(whole ${ARGN})
  list(REMOVE_ITEM whole zeddik)
  foreach(lib IN LISTS whole)
    # Every appearance of the library in the link, direct or through
    # another, takes the whole archive.
    set_property(TARGET ${target} PROPERTY LINK_LIBRARY_OVERRIDE_${lib} WHOLE_ARCHIVE)
  endforeach()
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map_file}" "LINKER:--no-undefined")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map_file})
endfunction()
