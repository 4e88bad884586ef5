# Which plug-in formats this platform builds, and the per-format settings the
# framework cannot take from juce_add_plugin alone.

set(VORLEN_LV2_URI "https://mervo.audio/plugins/vorlen")
# The LV2 class hosts file the plug-in under (modulation effects, as the VST3's Fx|Modulation).
set(VORLEN_LV2_CLASS "lv2:PhaserPlugin")

# Without the format wrappers (sanitizer builds) the framework still insists on
# one format for the shared code; VST3 is named and its wrapper left unbuilt.
set(VORLEN_FORMATS VST3)
if(VORLEN_PLUGIN_FORMATS)
    set(VORLEN_FORMATS "")
    # LV2 is the project's own layer (cmake/Lv2.cmake), not the framework's.
    list(APPEND VORLEN_FORMATS VST3 Standalone)

    # AAX needs the SDK, which is not redistributable, and only exists for
    # Windows and macOS hosts.
    if(VORLEN_AAX_SDK AND (WIN32 OR APPLE))
        juce_set_aax_sdk_path("${VORLEN_AAX_SDK}")
        list(APPEND VORLEN_FORMATS AAX)
        message(STATUS "Vorlen: building AAX with the SDK at ${VORLEN_AAX_SDK}")
    elseif(VORLEN_AAX_SDK)
        message(STATUS "Vorlen: AAX skipped: AAX hosts exist only on Windows and macOS")
    else()
        message(STATUS "Vorlen: AAX skipped: no AAX SDK given (set VORLEN_AAX_SDK on Windows or macOS)")
    endif()
endif()

function(vorlen_configure_format_targets shared)
    if(NOT VORLEN_PLUGIN_FORMATS)
        set_target_properties(${shared}_VST3 PROPERTIES EXCLUDE_FROM_ALL TRUE)
        return()
    endif()
endfunction()
