# Export lists: one name a line, # starts a comment; C names as they are,
# C++ names (those with a parameter list) as their demangled signatures. A
# line "include PATH" takes the names of another list, PATH relative to the
# including list's folder: every deliverable's list takes the image
# library's shared list (Morvi-1x/exports.txt) so.

# Reads the names of the list <file> and of the lists it includes into
# <out>, in their order; with <depends> set, also the files read into it.
function(kez_read_export_list out file)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "DEPENDS" "")
  cmake_path(NORMAL_PATH file)
  get_filename_component(dir ${file} DIRECTORY)
  file(STRINGS ${file} lines REGEX "^[A-Za-z_]")
  set(names)
  set(read ${file})
  foreach(line IN LISTS lines)
    if(line MATCHES "^include +(.+)$")
      get_filename_component(included ${CMAKE_MATCH_1} ABSOLUTE BASE_DIR ${dir})
      kez_read_export_list(more ${included} DEPENDS files)
      list(APPEND names ${more})
      list(APPEND read ${files})
    else()
      list(APPEND names "${line}")
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
  if(arg_DEPENDS)
    set(${arg_DEPENDS} ${read} PARENT_SCOPE)
  endif()
endfunction()

# Writes the version script <map_file> that publishes exactly <names> (C
# names plain, C++ names in the extern "C++" block) and hides the rest.
function(kez_export_map map_file)
  set(c "")
  set(cxx "")
  foreach(n IN LISTS ARGN)
    if(n MATCHES "\\(")
      string(APPEND cxx "      \"${n}\";\n")
    else()
      string(APPEND c "    ${n};\n")
    endif()
  endforeach()
  set(map "{\n  global:\n${c}")
  if(cxx)
    string(APPEND map "    extern \"C++\" {\n${cxx}    };\n")
  endif()
  string(APPEND map "  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT ${map_file} CONTENT "${map}")
endfunction()
