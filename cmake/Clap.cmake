# The CLAP build: the vendored CLAP headers, helpers and the JUCE extension
# (third_party/, pinned, see third_party/README.md) turn the shared plug-in code
# into Vorlen.clap beside the other formats. Nothing is downloaded.
#
# The upstream CMake files are not used (they add install rules for their
# headers); these are the same targets they declare.

set(VORLEN_THIRD_PARTY "${CMAKE_CURRENT_LIST_DIR}/../third_party")
get_filename_component(VORLEN_THIRD_PARTY "${VORLEN_THIRD_PARTY}" ABSOLUTE)

# Header-only; the host test uses the CLAP headers alone, so they exist in every build.
if(NOT TARGET clap)
    add_library(clap INTERFACE)
    target_include_directories(clap SYSTEM INTERFACE "${VORLEN_THIRD_PARTY}/clap/include")
    add_library(clap-core ALIAS clap)
endif()

function(vorlen_add_clap shared)
    if(NOT VORLEN_PLUGIN_FORMATS)
        return()
    endif()

    set(cje "${VORLEN_THIRD_PARTY}/clap-juce-extensions")

    add_library(clap-helpers INTERFACE)
    target_include_directories(clap-helpers SYSTEM INTERFACE "${VORLEN_THIRD_PARTY}/clap-helpers/include")
    target_link_libraries(clap-helpers INTERFACE clap)

    add_library(clap_juce_extensions STATIC "${cje}/src/extensions/clap-juce-extensions.cpp")
    target_include_directories(clap_juce_extensions PUBLIC "${cje}/include")
    target_compile_definitions(clap_juce_extensions PUBLIC HAS_CLAP_JUCE_EXTENSIONS=1)
    target_link_libraries(clap_juce_extensions PUBLIC clap clap-helpers)
    set_target_properties(clap_juce_extensions PROPERTIES
        CXX_STANDARD ${CMAKE_CXX_STANDARD}
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        CXX_VISIBILITY_PRESET hidden)

    add_library(clap_juce_sources INTERFACE)
    set_property(TARGET clap_juce_sources PROPERTY CXX_STANDARD ${CMAKE_CXX_STANDARD})
    set_property(TARGET clap_juce_sources PROPERTY CLAP_JUCE_SOURCE_DIR "${cje}")
    target_sources(clap_juce_sources INTERFACE "${cje}/src/wrapper/clap-juce-wrapper.cpp")
    target_include_directories(clap_juce_sources INTERFACE "${cje}/include")

    include("${cje}/cmake/ClapTargetHelpers.cmake")

    # Event resolution 1: the wrapper splits the host's block at every parameter
    # event, so automation lands on its sample, as in a sample-accurate host.
    # Discrete ranges: MODEL is 0..3 and the switches 0..1 in the host, the
    # plain values a VST3 host sees through their step counts; the four
    # continuous parameters are 0..1 either way.
    clap_juce_extensions_plugin(TARGET ${shared}
        CLAP_ID "com.Mervo.Vorlen"
        CLAP_FEATURES audio-effect phaser stereo mono
        CLAP_PROCESS_EVENTS_RESOLUTION_SAMPLES 1
        CLAP_USE_JUCE_PARAMETER_RANGES DISCRETE
        CLAP_SUPPORTS_CUSTOM_FACTORY 1)

    # The factory bank for CLAP hosts (Source/Clap): the preset-discovery factory
    # the wrapper offers through its custom-factory hook, and the processor with
    # preset loading, which only this module creates: its wrapper translation
    # unit calls vorlenCreateClapProcessor where it would call createPluginFilter,
    # so the shared code and the other formats stay as they are.
    target_sources(${shared}_CLAP PRIVATE
        "${PROJECT_SOURCE_DIR}/Source/Clap/ClapPresetProcessor.cpp"
        "${PROJECT_SOURCE_DIR}/Source/Clap/ClapPresetDiscovery.cpp")
    target_link_libraries(${shared}_CLAP PRIVATE VorlenFactoryPresets)

    # The descriptor's name, vendor and version are the shared code's own
    # (JucePlugin_Name, JucePlugin_Manufacturer, JucePlugin_VersionString, from
    # the project's version); the wrapper's third-party code builds without the
    # project's warning set.
    set_source_files_properties("${cje}/src/wrapper/clap-juce-wrapper.cpp" PROPERTIES
        COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU,Clang>:-w>"
        COMPILE_DEFINITIONS "createPluginFilter=vorlenCreateClapProcessor")

    if(MINGW)
        # Release modules ship without the symbol table, like the VST3.
        target_link_options(${shared}_CLAP PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
    endif()
endfunction()
