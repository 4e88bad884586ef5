# The factory bank: presets/factory.tsv is the one table; tools/presets.py turns it
# into a C++ header at build time (the render tool, the VST3 preset writer and the
# tests read the same values).

set(VORLEN_PRESET_TABLE "${PROJECT_SOURCE_DIR}/presets/factory.tsv")
set(VORLEN_PRESET_SCRIPT "${PROJECT_SOURCE_DIR}/tools/presets.py")
set(VORLEN_PRESET_HEADER_DIR "${PROJECT_BINARY_DIR}/generated/presets")

add_custom_command(
    OUTPUT "${VORLEN_PRESET_HEADER_DIR}/FactoryPresets.h"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${VORLEN_PRESET_HEADER_DIR}"
    COMMAND /usr/bin/python3 "${VORLEN_PRESET_SCRIPT}" header "${VORLEN_PRESET_TABLE}"
            "${VORLEN_PRESET_HEADER_DIR}/FactoryPresets.h"
    DEPENDS "${VORLEN_PRESET_TABLE}" "${VORLEN_PRESET_SCRIPT}"
    COMMENT "Factory presets: the table as C++"
    VERBATIM)
add_custom_target(VorlenFactoryPresetsHeader DEPENDS "${VORLEN_PRESET_HEADER_DIR}/FactoryPresets.h")

add_library(VorlenFactoryPresets INTERFACE)
target_include_directories(VorlenFactoryPresets INTERFACE "${VORLEN_PRESET_HEADER_DIR}")
add_dependencies(VorlenFactoryPresets VorlenFactoryPresetsHeader)
