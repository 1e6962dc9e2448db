# The processor class table, compiled into AcpiFixups and PlatformServices. Included by
# both folders' CMakeLists, so the list exists whichever folder is configured first.
set(PROCESSOR_CLASS_SOURCES ${CMAKE_SOURCE_DIR}/acpi_fixups/processor_class.cpp)
