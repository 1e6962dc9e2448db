# Host images: a deliverable's sources plus its own copy of the support library, built
# as a shared object the board simulator loads. Only DriverEntry, SimHwBind and the
# dependency expression are visible; everything else stays private to the instance.

set(HOST_IMAGE_DIR ${CMAKE_BINARY_DIR}/lib)

function(add_host_image name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_library(${name}_host MODULE ${ARG_SOURCES})
  target_link_libraries(${name}_host PRIVATE support_host)
  set_target_properties(${name}_host PROPERTIES
    OUTPUT_NAME ${name}
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${HOST_IMAGE_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${name}_host PRIVATE -Wl,-Bsymbolic)
endfunction()

# add_deliverable(<Name> SOURCES <file>...) builds both images from the same sources.
# HOST_SOURCES go into the host image only (its exported dependency expression).
function(add_deliverable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;HOST_SOURCES" ${ARGN})
  add_host_image(${name} SOURCES ${ARG_SOURCES} ${ARG_HOST_SOURCES})
  if(FW_EFI)
    add_efi_image(${name} SOURCES ${ARG_SOURCES})
    # The firmware image's dependency expression, beside it as a firmware volume keeps
    # it in its own section: taken from the host image, which is built from the same
    # expression.
    set(depex ${EFI_OUTPUT_DIR}/${name}.depex)
    add_custom_command(
      OUTPUT ${depex}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${EFI_OUTPUT_DIR}
      COMMAND write_depex $<TARGET_FILE:${name}_host> ${depex}
      DEPENDS ${name}_host write_depex
      COMMENT "EFI dependency expression ${name}.depex"
      VERBATIM)
    add_custom_target(${name}_depex ALL DEPENDS ${depex})
  endif()
endfunction()
