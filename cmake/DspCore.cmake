# vorlen_dsp: the engine, its models, the shared DSP pieces and the SIMD layer
# (Source/Engine), a static library that needs no framework. It is compiled
# without the framework's include paths and sees only the Engine folder, so an
# include of the framework or of the layers above it (processor, window,
# formats) fails to compile; cmake/CheckIncludes.cmake checks the same as a test.

function(vorlen_add_dsp_core)
    set(source "${PROJECT_SOURCE_DIR}/Source")
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${source}/Engine/*.cpp")
    add_library(vorlen_dsp STATIC ${sources})

    # The core's own view of the tree: a folder holding only Engine, so that
    # "Processor/..." and the like are not found while the core builds. Its
    # users see the whole of Source as before.
    set(view "${PROJECT_BINARY_DIR}/dsp-core-view")
    file(MAKE_DIRECTORY "${view}")
    if(NOT EXISTS "${view}/Engine")
        file(CREATE_LINK "${source}/Engine" "${view}/Engine" SYMBOLIC)
    endif()
    target_include_directories(vorlen_dsp PRIVATE "${view}" INTERFACE "${source}")

    # Built as the plug-in's own code always was (optimisation, warnings), and
    # hidden, so nothing of it is exported from a module.
    foreach(flags IN ITEMS juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)
        if(TARGET ${flags})
            target_link_libraries(vorlen_dsp PRIVATE ${flags})
        endif()
    endforeach()
    set_target_properties(vorlen_dsp PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        POSITION_INDEPENDENT_CODE ON)
endfunction()
