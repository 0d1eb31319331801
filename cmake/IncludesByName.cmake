# Headers are included by name, found through a room's include directories only. A quoted include
# is looked for first beside the including file, so "../editor/VeldraneEditor.h" would reach
# another room past them: a file that includes by a path that climbs out of its folder stops the
# build of its target. A folder is checked with every folder inside it: no file below it climbs
# out of its own folder (a file in plugin/songfile/ includes neither "../Worker.h" nor
# "../../editor/VeldraneEditor.h").
#
# Included by the build: vdr_includes_by_name(target folder) checks folder's sources before
# target builds. Run as a script (cmake -DFOLDER=... -P IncludesByName.cmake): checks one folder.

if(CMAKE_SCRIPT_MODE_FILE)
  file(GLOB_RECURSE sources ${FOLDER}/*.h ${FOLDER}/*.cpp)
  set(faults "")
  foreach(source ${sources})
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\.[/\\\\]")
    foreach(line ${lines})
      string(APPEND faults "${source}: includes by a relative path: ${line}\n")
    endforeach()
  endforeach()
  if(faults)
    # Unformatted, one line per include; the error itself is formatted and wrapped.
    message(NOTICE "${faults}")
    message(FATAL_ERROR "Include headers by name")
  endif()
  return()
endif()

set(VDR_INCLUDES_BY_NAME_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(vdr_includes_by_name target folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.h ${folder}/*.cpp)
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${folder})
  string(MAKE_C_IDENTIFIER "vdr_includes_by_name_${relative}" check)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${check}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${folder} -P ${VDR_INCLUDES_BY_NAME_SCRIPT}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${sources} ${VDR_INCLUDES_BY_NAME_SCRIPT}
    COMMENT "Includes by name: ${folder}"
    VERBATIM)
  add_custom_target(${check} DEPENDS ${stamp})
  add_dependencies(${target} ${check})
endfunction()
