# cmake -DFOLDER=<folder> -P check_markers.cmake: the unsupported-build run ended inside the
# plug-in's load with the game image untouched.
foreach(required loading untouched)
  if(NOT EXISTS ${FOLDER}/${required})
    message(FATAL_ERROR "marker '${required}' is missing in ${FOLDER}")
  endif()
endforeach()
foreach(forbidden returned written)
  if(EXISTS ${FOLDER}/${forbidden})
    message(FATAL_ERROR "marker '${forbidden}' exists in ${FOLDER}")
  endif()
endforeach()
message(STATUS "the process ended inside the plug-in's load, nothing written")
