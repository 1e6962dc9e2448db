# The platform's firmware volume: every firmware image in one DXE driver file with its
# dependency expression, user-interface name and version, written by fvpack to
# efi/Platform.fv. The list gives each driver's file name (GUID) and the volume order.
set(PLATFORM_FV_VERSION "0.1")
set(PLATFORM_FV_BUILD 1)
set(PLATFORM_FV_DRIVERS
    AcpiTableManager=250F91C7-0376-4EB6-A352-485C9E797E69
    AmlNamePatcher=F6169CE0-7EF5-4D0C-AD3A-0DEBF5BE4CC9
    PlatformServices=21330489-33DA-4D76-94E7-300908F46944
    ImageAuthPolicy=156C41F7-935B-410A-84A6-EFA642B052D9
    HotPlugPadding=1B07AC1D-9D0B-4AFC-A331-DC076D11497A
    AcpiFixups=F8F88088-2FF3-4DF5-999D-92F7EB6211F4
    SetupDefaults=94C313F6-227F-4819-946A-241B0C51EC29
    EntryListFilter=0F90FD73-3D8C-401F-BAEA-4145BD9170CE)

if(FW_EFI)
  set(fv_args)
  set(fv_inputs)
  foreach(entry IN LISTS PLATFORM_FV_DRIVERS)
    string(REPLACE "=" ";" parts ${entry})
    list(GET parts 0 name)
    list(GET parts 1 guid)
    list(APPEND fv_args --driver ${name}=${guid},${EFI_OUTPUT_DIR}/${name}.efi,${EFI_OUTPUT_DIR}/${name}.depex)
    list(APPEND fv_inputs ${EFI_OUTPUT_DIR}/${name}.efi ${EFI_OUTPUT_DIR}/${name}.depex)
  endforeach()
  set(PLATFORM_FV ${EFI_OUTPUT_DIR}/Platform.fv)
  add_custom_command(
    OUTPUT ${PLATFORM_FV}
    COMMAND fvpack pack --out ${PLATFORM_FV} --version ${PLATFORM_FV_VERSION} --build ${PLATFORM_FV_BUILD} ${fv_args}
    DEPENDS fvpack ${fv_inputs}
    COMMENT "Firmware volume Platform.fv"
    VERBATIM)
  add_custom_target(platform_fv ALL DEPENDS ${PLATFORM_FV})
  foreach(entry IN LISTS PLATFORM_FV_DRIVERS)
    string(REPLACE "=" ";" parts ${entry})
    list(GET parts 0 name)
    add_dependencies(platform_fv ${name}_efi ${name}_depex)
  endforeach()
endif()
