# The framework's VST3 client layer is built from a patched copy of Debian's JUCE
# 7.0.5 file (third_party/patches/juce-vst3-wrapper-private-data-size.patch, see
# third_party/README.md): its state restore trusts a size inside the host's bytes
# before the processor sees any of them, and nothing outside the file can check it.
# The copy is made at build time; a changed upstream file stops the build.

set(VORLEN_JUCE_VST3_WRAPPER "${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
set(VORLEN_JUCE_VST3_WRAPPER_SHA256 "394b2e7f715833b8400e08b500cc1ccaf41dc1e780ab72c00e100a2c18fb4fc9")
set(VORLEN_JUCE_VST3_WRAPPER_PATCH "${PROJECT_SOURCE_DIR}/third_party/patches/juce-vst3-wrapper-private-data-size.patch")

function(vorlen_patch_vst3_wrapper shared)
    if(NOT TARGET ${shared}_VST3 OR NOT TARGET juce_audio_plugin_client_VST3)
        return()
    endif()

    file(SHA256 "${VORLEN_JUCE_VST3_WRAPPER}" actual)
    if(NOT actual STREQUAL VORLEN_JUCE_VST3_WRAPPER_SHA256)
        message(FATAL_ERROR "${VORLEN_JUCE_VST3_WRAPPER} is not the file the VST3 wrapper patch was made against "
                            "(sha256 ${actual}, expected ${VORLEN_JUCE_VST3_WRAPPER_SHA256}); see third_party/README.md")
    endif()
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${VORLEN_JUCE_VST3_WRAPPER}" "${VORLEN_JUCE_VST3_WRAPPER_PATCH}")

    set(out "${PROJECT_BINARY_DIR}/juce-vst3-wrapper")
    add_custom_command(
        OUTPUT "${out}/VST3/juce_VST3_Wrapper.cpp"
        COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${VORLEN_JUCE_VST3_WRAPPER}" "-DSHA256=${VORLEN_JUCE_VST3_WRAPPER_SHA256}"
                "-DPATCH=${VORLEN_JUCE_VST3_WRAPPER_PATCH}" "-DOUTPUT_DIR=${out}" -DRELATIVE=VST3/juce_VST3_Wrapper.cpp
                -P "${PROJECT_SOURCE_DIR}/cmake/PatchFile.cmake"
        DEPENDS "${VORLEN_JUCE_VST3_WRAPPER}" "${VORLEN_JUCE_VST3_WRAPPER_PATCH}" "${PROJECT_SOURCE_DIR}/cmake/PatchFile.cmake"
        COMMENT "VST3 client layer: Debian's file with the pinned patch"
        VERBATIM)
    # The framework's translation unit for the format, pointing at the patched copy.
    file(WRITE "${out}/juce_audio_plugin_client_VST3.cpp.in" "#include \"VST3/juce_VST3_Wrapper.cpp\"\n")
    configure_file("${out}/juce_audio_plugin_client_VST3.cpp.in" "${out}/juce_audio_plugin_client_VST3.cpp" COPYONLY)
    set_source_files_properties("${out}/juce_audio_plugin_client_VST3.cpp" PROPERTIES
        OBJECT_DEPENDS "${out}/VST3/juce_VST3_Wrapper.cpp" COMPILE_OPTIONS -w)

    get_target_property(sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list(FILTER sources EXCLUDE REGEX "juce_audio_plugin_client_VST3\\.cpp")
    list(APPEND sources "${out}/juce_audio_plugin_client_VST3.cpp")
    set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${sources}")
    # The copy's relative includes ("../utility/...") resolve against the framework's folder.
    target_include_directories(${shared}_VST3 PRIVATE "${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3")
endfunction()
