# The object files the three programs are linked from, theirs and those of the project's libraries
# they link, one path a line in <build>/program-objects.txt (written when the build is generated).
# The cross build checks the architecture of each. Included by the top-level CMakeLists.txt.

# program_objects_targets(out target...): the targets and the project libraries they link, each once.
function(program_objects_targets out)
  set(todo ${ARGN})
  set(seen "")
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(libs ${t} LINK_LIBRARIES)
    foreach(lib IN LISTS libs)
      if(TARGET ${lib})
        get_target_property(imported ${lib} IMPORTED)
        if(NOT imported)
          list(APPEND todo ${lib})
        endif()
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

program_objects_targets(program_targets tonebake zarn zarn-sim)
set(program_objects "")
foreach(t IN LISTS program_targets)
  string(APPEND program_objects "$<JOIN:$<TARGET_OBJECTS:${t}>,\n>\n")
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/program-objects.txt CONTENT "${program_objects}")
