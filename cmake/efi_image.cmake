# Firmware images: every source is compiled freestanding for the x86-64 UEFI target
# with clang and linked with lld-link into a PE32+ boot-service driver. The same
# source files build the host images, so this file only chooses flags and tools.

find_program(EFI_CLANG NAMES clang++-14 clang++ REQUIRED)
find_program(EFI_LINKER NAMES lld-link-14 lld-link REQUIRED)

set(EFI_OUTPUT_DIR ${CMAKE_BINARY_DIR}/efi)
set(EFI_OBJ_DIR ${CMAKE_BINARY_DIR}/efi-obj)

# Optimised for size (-Os): a firmware volume's room is counted in bytes; unused functions
# and data go at link time (-ffunction-sections, -fdata-sections, /opt:ref).
set(EFI_CXX_FLAGS
    --target=x86_64-unknown-windows -std=gnu++20 -Os
    -ffreestanding -fno-exceptions -fno-rtti -fno-builtin -fno-stack-protector
    -mno-red-zone -mno-stack-arg-probe -fshort-wchar -fno-threadsafe-statics
    -ffunction-sections -fdata-sections
    -Wall -Wextra -Werror
    -D FIRMWARE_IMAGE=1
    -I ${CMAKE_SOURCE_DIR}
    -isystem /usr/include/c++/12 -isystem /usr/include/x86_64-linux-gnu/c++/12
    -idirafter /usr/include -idirafter /usr/include/x86_64-linux-gnu)

# efi_compile(<out-var> <source>...) adds one compile step per source and returns the
# object paths. Objects are shared between images; each image links its own copy.
function(efi_compile out_var)
  set(objs)
  foreach(src IN LISTS ARGN)
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    set(obj ${EFI_OBJ_DIR}/${rel}.obj)
    get_property(known GLOBAL PROPERTY EFI_OBJ_${rel} SET)
    if(NOT known)
      set_property(GLOBAL PROPERTY EFI_OBJ_${rel} 1)
      get_filename_component(obj_dir ${obj} DIRECTORY)
      file(MAKE_DIRECTORY ${obj_dir})
      add_custom_command(
        OUTPUT ${obj}
        COMMAND ${EFI_CLANG} ${EFI_CXX_FLAGS} -MD -MF ${obj}.d -c ${abs} -o ${obj}
        DEPENDS ${abs}
        DEPFILE ${obj}.d
        COMMENT "EFI compile ${rel}"
        VERBATIM)
    endif()
    list(APPEND objs ${obj})
  endforeach()
  set(${out_var} ${objs} PARENT_SCOPE)
endfunction()

# add_efi_image(<Name> SOURCES <file>...) builds efi/<Name>.efi with DriverEntry as
# its entry point and the support library's firmware backend linked in.
function(add_efi_image name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  efi_compile(objs ${ARG_SOURCES} ${SUPPORT_SOURCES} ${SUPPORT_EFI_SOURCES})
  set(image ${EFI_OUTPUT_DIR}/${name}.efi)
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${EFI_OUTPUT_DIR}
    COMMAND ${EFI_LINKER} /nologo /subsystem:efi_boot_service_driver /entry:DriverEntry /nodefaultlib
            /dynamicbase /opt:ref /out:${image} ${objs}
    DEPENDS ${objs}
    COMMENT "EFI link ${name}.efi"
    VERBATIM)
  add_custom_target(${name}_efi ALL DEPENDS ${image})
endfunction()
