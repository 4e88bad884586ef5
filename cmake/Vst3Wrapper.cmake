# The framework's VST3 client layer is built from patched copies of two of Debian's
# JUCE 7.0.5 files (see third_party/README.md):
# - VST3/juce_VST3_Wrapper.cpp (third_party/patches/juce-vst3-wrapper-private-data-size.patch):
#   its state restore trusts a size inside the host's bytes before the processor sees
#   any of them, and nothing outside the file can check it;
# - utility/juce_LinuxMessageThread.h (third_party/patches/juce-linux-message-thread-waits.patch),
#   which the wrapper includes: its message thread woke every millisecond whether or
#   not there was anything to do; the patched one waits for its descriptors.
# The copies are made at build time; a changed upstream file stops the build.

set(VORLEN_JUCE_VST3_WRAPPER "${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
set(VORLEN_JUCE_VST3_WRAPPER_SHA256 "394b2e7f715833b8400e08b500cc1ccaf41dc1e780ab72c00e100a2c18fb4fc9")
set(VORLEN_JUCE_VST3_WRAPPER_PATCH "${PROJECT_SOURCE_DIR}/third_party/patches/juce-vst3-wrapper-private-data-size.patch")

set(VORLEN_JUCE_MESSAGE_THREAD "${JUCE_MODULES_DIR}/juce_audio_plugin_client/utility/juce_LinuxMessageThread.h")
set(VORLEN_JUCE_MESSAGE_THREAD_SHA256 "d2f8ea0e9addee01da395adbdfc8a53a6489db3d456ee13735b1807a8c210874")
set(VORLEN_JUCE_MESSAGE_THREAD_PATCH "${PROJECT_SOURCE_DIR}/third_party/patches/juce-linux-message-thread-waits.patch")

# Where the patched copies go: VST3/ and utility/ side by side, as in the framework,
# so the wrapper's relative include of "../utility/juce_LinuxMessageThread.h" finds
# the patched header first.
set(VORLEN_JUCE_PATCHED_DIR "${PROJECT_BINARY_DIR}/juce-vst3-wrapper")

function(vorlen_check_pinned_file file sha256)
    file(SHA256 "${file}" actual)
    if(NOT actual STREQUAL sha256)
        message(FATAL_ERROR "${file} is not the file its patch was made against "
                            "(sha256 ${actual}, expected ${sha256}); see third_party/README.md")
    endif()
endfunction()

# The patched message thread header, on Linux, in every build: the VST3 module
# includes it, and the stress test runs it on its own (the sanitizer builds have
# no plug-in formats). Target vorlen_patched_message_thread makes it.
function(vorlen_patch_message_thread)
    if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR TARGET vorlen_patched_message_thread)
        return()
    endif()
    vorlen_check_pinned_file("${VORLEN_JUCE_MESSAGE_THREAD}" "${VORLEN_JUCE_MESSAGE_THREAD_SHA256}")
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${VORLEN_JUCE_MESSAGE_THREAD}" "${VORLEN_JUCE_MESSAGE_THREAD_PATCH}")
    set(header "${VORLEN_JUCE_PATCHED_DIR}/utility/juce_LinuxMessageThread.h")
    add_custom_command(
        OUTPUT "${header}"
        COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${VORLEN_JUCE_MESSAGE_THREAD}" "-DSHA256=${VORLEN_JUCE_MESSAGE_THREAD_SHA256}"
                "-DPATCH=${VORLEN_JUCE_MESSAGE_THREAD_PATCH}" "-DOUTPUT_DIR=${VORLEN_JUCE_PATCHED_DIR}"
                -DRELATIVE=utility/juce_LinuxMessageThread.h -P "${PROJECT_SOURCE_DIR}/cmake/PatchFile.cmake"
        DEPENDS "${VORLEN_JUCE_MESSAGE_THREAD}" "${VORLEN_JUCE_MESSAGE_THREAD_PATCH}" "${PROJECT_SOURCE_DIR}/cmake/PatchFile.cmake"
        COMMENT "Plug-in message thread: Debian's header with the pinned patch"
        VERBATIM)
    add_custom_target(vorlen_patched_message_thread DEPENDS "${header}")
endfunction()

function(vorlen_patch_vst3_wrapper shared)
    vorlen_patch_message_thread()
    if(NOT TARGET ${shared}_VST3 OR NOT TARGET juce_audio_plugin_client_VST3)
        return()
    endif()

    vorlen_check_pinned_file("${VORLEN_JUCE_VST3_WRAPPER}" "${VORLEN_JUCE_VST3_WRAPPER_SHA256}")
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${VORLEN_JUCE_VST3_WRAPPER}" "${VORLEN_JUCE_VST3_WRAPPER_PATCH}")

    set(out "${VORLEN_JUCE_PATCHED_DIR}")
    add_custom_command(
        OUTPUT "${out}/VST3/juce_VST3_Wrapper.cpp"
        COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${VORLEN_JUCE_VST3_WRAPPER}" "-DSHA256=${VORLEN_JUCE_VST3_WRAPPER_SHA256}"
                "-DPATCH=${VORLEN_JUCE_VST3_WRAPPER_PATCH}" "-DOUTPUT_DIR=${out}" -DRELATIVE=VST3/juce_VST3_Wrapper.cpp
                -P "${PROJECT_SOURCE_DIR}/cmake/PatchFile.cmake"
        DEPENDS "${VORLEN_JUCE_VST3_WRAPPER}" "${VORLEN_JUCE_VST3_WRAPPER_PATCH}" "${PROJECT_SOURCE_DIR}/cmake/PatchFile.cmake"
        COMMENT "VST3 client layer: Debian's file with the pinned patch"
        VERBATIM)
    # The framework's translation unit for the format, pointing at the patched copy.
    # On Linux it ends with the one function the patched message thread needs from
    # the run loop's internal interface, which the wrapper declares after including
    # the thread's header.
    file(WRITE "${out}/juce_audio_plugin_client_VST3.cpp.in"
        "#include \"VST3/juce_VST3_Wrapper.cpp\"\n"
        "\n"
        "#if JucePlugin_Build_VST3 && (JUCE_LINUX || JUCE_BSD)\n"
        "std::vector<int> juce::MessageThread::registeredFds() { return LinuxEventLoopInternal::getRegisteredFds(); }\n"
        "#endif\n")
    configure_file("${out}/juce_audio_plugin_client_VST3.cpp.in" "${out}/juce_audio_plugin_client_VST3.cpp" COPYONLY)
    set(depends "${out}/VST3/juce_VST3_Wrapper.cpp")
    if(TARGET vorlen_patched_message_thread)
        list(APPEND depends "${out}/utility/juce_LinuxMessageThread.h")
        add_dependencies(${shared}_VST3 vorlen_patched_message_thread)
    endif()
    set_source_files_properties("${out}/juce_audio_plugin_client_VST3.cpp" PROPERTIES
        OBJECT_DEPENDS "${depends}" COMPILE_OPTIONS -w)

    get_target_property(sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list(FILTER sources EXCLUDE REGEX "juce_audio_plugin_client_VST3\\.cpp")
    list(APPEND sources "${out}/juce_audio_plugin_client_VST3.cpp")
    set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${sources}")
    # The copy's other relative includes ("../utility/...") resolve against the framework's folder.
    target_include_directories(${shared}_VST3 PRIVATE "${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3")
endfunction()
