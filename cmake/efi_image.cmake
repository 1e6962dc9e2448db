# Firmware images: every source is compiled freestanding for the x86-64 UEFI target
# with clang and linked with lld-link into a PE32+ boot-service driver. The same
# source files build the host images, so this file only chooses flags and tools.

find_program(EFI_CLANG NAMES clang++-14 clang++ REQUIRED)
find_program(EFI_LINKER NAMES lld-link-14 lld-link REQUIRED)

set(EFI_OUTPUT_DIR ${CMAKE_BINARY_DIR}/efi)
set(EFI_OBJ_DIR ${CMAKE_BINARY_DIR}/efi-obj)
# The debug copies of the images: the same sources compiled with DWARF into objects of
# their own (clang's code for a few functions differs under -g, so the shipped objects
# stay without it) and linked like the shipped image with the debug sections kept.
set(EFI_DEBUG_DIR ${EFI_OUTPUT_DIR}/debug)
set(EFI_DEBUG_OBJ_DIR ${CMAKE_BINARY_DIR}/efi-obj-debug)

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

# efi_compile(<out-var> <variant> <source>...) adds one compile step per source and
# returns the object paths; <variant> is SHIP or DEBUG (with DWARF, for the debug
# copies). Objects are shared between images; each image links its own copy.
function(efi_compile out_var variant)
  set(objs)
  if(variant STREQUAL "DEBUG")
    set(obj_root ${EFI_DEBUG_OBJ_DIR})
    # GDB cannot read the Microsoft-ABI linkage names of this target: only abstract
    # subprograms keep one, and GDB names functions from their DWARF names.
    set(extra_flags -gdwarf -mllvm -dwarf-linkage-names=Abstract)
    set(what "EFI compile (debug)")
  else()
    set(obj_root ${EFI_OBJ_DIR})
    set(extra_flags)
    set(what "EFI compile")
  endif()
  foreach(src IN LISTS ARGN)
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    set(obj ${obj_root}/${rel}.obj)
    get_property(known GLOBAL PROPERTY EFI_OBJ_${variant}_${rel} SET)
    if(NOT known)
      set_property(GLOBAL PROPERTY EFI_OBJ_${variant}_${rel} 1)
      get_filename_component(obj_dir ${obj} DIRECTORY)
      file(MAKE_DIRECTORY ${obj_dir})
      add_custom_command(
        OUTPUT ${obj}
        COMMAND ${EFI_CLANG} ${EFI_CXX_FLAGS} ${extra_flags} -MD -MF ${obj}.d -c ${abs} -o ${obj}
        DEPENDS ${abs}
        DEPFILE ${obj}.d
        COMMENT "${what} ${rel}"
        VERBATIM)
    endif()
    list(APPEND objs ${obj})
  endforeach()
  set(${out_var} ${objs} PARENT_SCOPE)
endfunction()

set(EFI_LINK_FLAGS /nologo /subsystem:efi_boot_service_driver /entry:DriverEntry /nodefaultlib /dynamicbase
                   /opt:ref)

# add_efi_image(<Name> SOURCES <file>...) builds efi/<Name>.efi with DriverEntry as
# its entry point and the support library's firmware backend linked in, and its debug
# copy efi/debug/<Name>.debug.efi: the same link with the DWARF sections kept (and
# identical code folding asked for, which /debug would otherwise turn off), so its
# sections lie where the shipped image's do; the debugger places it at the shipped
# image's load address.
function(add_efi_image name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  set(sources ${ARG_SOURCES} ${SUPPORT_SOURCES} ${SUPPORT_EFI_SOURCES})
  efi_compile(objs SHIP ${sources})
  efi_compile(debug_objs DEBUG ${sources})
  set(image ${EFI_OUTPUT_DIR}/${name}.efi)
  set(debug_image ${EFI_DEBUG_DIR}/${name}.debug.efi)
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${EFI_OUTPUT_DIR}
    COMMAND ${EFI_LINKER} ${EFI_LINK_FLAGS} /out:${image} ${objs}
    DEPENDS ${objs}
    COMMENT "EFI link ${name}.efi"
    VERBATIM)
  add_custom_command(
    OUTPUT ${debug_image}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${EFI_DEBUG_DIR}
    COMMAND ${EFI_LINKER} ${EFI_LINK_FLAGS} /debug:dwarf /opt:icf /out:${debug_image} ${debug_objs}
    DEPENDS ${debug_objs}
    COMMENT "EFI link ${name}.debug.efi"
    VERBATIM)
  add_custom_target(${name}_efi ALL DEPENDS ${image})
  add_custom_target(${name}_efi_debug ALL DEPENDS ${debug_image})
endfunction()
