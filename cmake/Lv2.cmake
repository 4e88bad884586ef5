# The LV2 bundle: the project's own LV2 layer (Source/Lv2) around the shared
# plug-in code, and its turtle written at build time from the processor's
# parameters by vorlen-lv2-ttl, so the ports cannot drift from the parameters.
#
#   <build>/Vorlen_artefacts/<config>/LV2/Vorlen.lv2/
#       manifest.ttl  dsp.ttl  ui.ttl  libVorlen<module suffix>
#
# A cross build runs the generator through CMAKE_CROSSCOMPILING_EMULATOR, or
# takes one built for the build machine from VORLEN_LV2_TTL_GENERATOR: the
# turtle is the same on every machine.

set(VORLEN_LV2_TTL_GENERATOR "" CACHE FILEPATH "A vorlen-lv2-ttl that runs on the build machine (cross builds)")

function(vorlen_add_lv2 shared)
    if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
        return()
    endif()

    set(lv2_dir "${PROJECT_SOURCE_DIR}/Source/Lv2")
    set(bundle "${CMAKE_BINARY_DIR}/${shared}_artefacts/$<CONFIG>/LV2/${shared}.lv2")

    # The layer itself, in every Linux build: the module is made of it, and
    # tests and fuzz targets compile it in where the module is not built (the
    # sanitizer builds), so the layer runs under the sanitizers too.
    add_library(VorlenLv2Layer OBJECT "${lv2_dir}/Lv2Plugin.cpp" "${lv2_dir}/Lv2Ports.cpp" "${lv2_dir}/FrameworkHold.cpp")
    target_link_libraries(VorlenLv2Layer PRIVATE ${shared} juce::juce_recommended_config_flags
                                                 juce::juce_recommended_warning_flags)
    set_target_properties(VorlenLv2Layer PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN TRUE)

    if(NOT VORLEN_PLUGIN_FORMATS)
        return()
    endif()

    add_library(${shared}_LV2 MODULE $<TARGET_OBJECTS:VorlenLv2Layer>)
    target_link_libraries(${shared}_LV2 PRIVATE ${shared} juce::juce_recommended_config_flags
                                                 juce::juce_recommended_warning_flags)
    set_target_properties(${shared}_LV2 PROPERTIES
        OUTPUT_NAME ${shared}
        LIBRARY_OUTPUT_DIRECTORY "${bundle}"
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN TRUE)
    # Every symbol resolved at link time: a host only learns of a missing one when it loads the module.
    target_link_options(${shared}_LV2 PRIVATE -Wl,-z,defs)

    add_executable(vorlen-lv2-ttl "${lv2_dir}/Lv2TtlMain.cpp" "${lv2_dir}/Lv2Ports.cpp")
    target_link_libraries(vorlen-lv2-ttl PRIVATE ${shared} juce::juce_recommended_config_flags
                                                 juce::juce_recommended_warning_flags)

    if(VORLEN_LV2_TTL_GENERATOR)
        set(generator "${VORLEN_LV2_TTL_GENERATOR}")
    else()
        set(generator ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:vorlen-lv2-ttl>")
        add_dependencies(${shared}_LV2 vorlen-lv2-ttl)
    endif()
    # The factory bank follows the plug-in's own turtle: presets.ttl and its lines in manifest.ttl.
    set(presets_script "${PROJECT_SOURCE_DIR}/tools/presets.py")
    set(presets_table "${PROJECT_SOURCE_DIR}/presets/factory.tsv")
    add_custom_command(TARGET ${shared}_LV2 POST_BUILD
        COMMAND ${generator} "$<TARGET_FILE_DIR:${shared}_LV2>" "$<TARGET_FILE_NAME:${shared}_LV2>" "${VORLEN_LV2_CLASS}"
        COMMAND /usr/bin/python3 "${presets_script}" lv2-bundle "${presets_table}" "$<TARGET_FILE_DIR:${shared}_LV2>"
        VERBATIM)
    # A changed table relinks the module, which writes the turtle again.
    set_property(TARGET ${shared}_LV2 APPEND PROPERTY LINK_DEPENDS "${presets_script}" "${presets_table}")
endfunction()
