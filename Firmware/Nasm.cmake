# Rules shared by the guest-side sources (firmware, the boot diskette, guest test programs):
# assemble a NASM source to a flat binary with a listing beside it, and check that an
# image has exactly the size the machine loads.
include_guard(GLOBAL)

find_program(VUVUVE_NASM nasm REQUIRED)

# vuvuve_nasm(<output> <source> [SIZE <bytes>] [FLAGS <nasm flags>...])
# The listing goes to <source name>.lst in the current binary directory;
# %include files are found next to the source and tracked through a depfile and as
# dependencies.
function(vuvuve_nasm output source)
  cmake_parse_arguments(ARG "" "SIZE" "FLAGS" ${ARGN})
  get_filename_component(source ${source} ABSOLUTE)
  get_filename_component(source_dir ${source} DIRECTORY)
  get_filename_component(output_dir ${output} DIRECTORY)
  get_filename_component(name ${source} NAME_WE)
  set(listing ${CMAKE_CURRENT_BINARY_DIR}/${name}.lst)
  set(depfile ${CMAKE_CURRENT_BINARY_DIR}/${name}.d)
  # nasm's depfile does not always name the %include files: every .inc beside the source
  # counts as a dependency as well.
  file(GLOB includes ${source_dir}/*.inc)
  set(check)
  if(ARG_SIZE)
    set(check COMMAND ${CMAKE_COMMAND} -DFILE=${output} -DSIZE=${ARG_SIZE} -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CheckSize.cmake)
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND ${VUVUVE_NASM} -f bin -O0 -w+all -Werror ${ARG_FLAGS} -I${source_dir}/
            -MD ${depfile} -MT ${output} -l ${listing} -o ${output} ${source}
    ${check}
    DEPENDS ${source} ${includes}
    DEPFILE ${depfile}
    BYPRODUCTS ${listing}
    COMMENT "Assembling ${name}"
    VERBATIM)
endfunction()
