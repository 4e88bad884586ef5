# Windows modules: the image libraries the framework needs there, the module
# resources, and the stand-ins a cross build from Linux needs.

if(MINGW)
    # Debian's framework build leaves out its bundled zlib, libpng and libjpeg;
    # scripts/setup-windows.sh builds static mingw copies of the last two, and
    # zlib comes from libz-mingw-w64-dev. Everything links statically so the
    # module loads without DLLs of ours beside it.
    find_path(VORLEN_PNG_INCLUDE_DIR png.h)
    find_path(VORLEN_JPEG_INCLUDE_DIR jpegint.h)
    find_library(VORLEN_PNG_LIBRARY NAMES libpng16.a libpng.a)
    find_library(VORLEN_JPEG_LIBRARY NAMES libjpeg.a)
    find_library(VORLEN_ZLIB_LIBRARY NAMES libz.a)
    foreach(var VORLEN_PNG_INCLUDE_DIR VORLEN_JPEG_INCLUDE_DIR VORLEN_PNG_LIBRARY VORLEN_JPEG_LIBRARY VORLEN_ZLIB_LIBRARY)
        if(NOT ${var})
            message(FATAL_ERROR "Vorlen: ${var} not found; run scripts/setup-windows.sh "
                                "(static libpng and libjpeg go to ${VORLEN_MINGW_PREFIX})")
        endif()
    endforeach()
    target_include_directories(Vorlen PRIVATE "${VORLEN_PNG_INCLUDE_DIR}" "${VORLEN_JPEG_INCLUDE_DIR}")
    target_link_libraries(Vorlen PUBLIC "${VORLEN_PNG_LIBRARY}" "${VORLEN_JPEG_LIBRARY}" "${VORLEN_ZLIB_LIBRARY}")

    # Release modules ship without the symbol table (a third of their size).
    foreach(target Vorlen_VST3 Vorlen_AAX Vorlen_Standalone)
        if(TARGET ${target})
            target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
        endif()
    endforeach()
endif()

if(CMAKE_HOST_UNIX)
    # The framework's post-build step runs Windows' attrib on the bundle folder;
    # naming an executable target 'attrib' makes CMake run the stand-in instead.
    add_executable(attrib IMPORTED GLOBAL)
    set_target_properties(attrib PROPERTIES IMPORTED_LOCATION "${CMAKE_CURRENT_LIST_DIR}/windows/attrib")
endif()

# --- Module resources ---------------------------------------------------------
# The framework gives the VST3 module no resources at all and the Standalone a
# version block only; both get the full set here.
set(VORLEN_WINDOWS_ICON "${PROJECT_SOURCE_DIR}/Assets/icon.ico")
if(NOT EXISTS "${VORLEN_WINDOWS_ICON}")
    set(VORLEN_WINDOWS_ICON "${PROJECT_BINARY_DIR}/placeholder-icon.ico")
    find_package(Python3 COMPONENTS Interpreter REQUIRED)
    execute_process(COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_LIST_DIR}/windows/placeholder-icon.py"
                            "${VORLEN_WINDOWS_ICON}"
                    COMMAND_ERROR_IS_FATAL ANY)
    message(WARNING "Vorlen: Assets/icon.ico is missing; the modules carry a placeholder icon")
endif()

get_target_property(VORLEN_RC_COMPANY Vorlen JUCE_COMPANY_NAME)
get_target_property(VORLEN_RC_PRODUCT Vorlen JUCE_PRODUCT_NAME)
get_target_property(VORLEN_RC_VERSION Vorlen JUCE_VERSION)
string(REPLACE "." "," VORLEN_RC_FILEVERSION "${VORLEN_RC_VERSION},0")
set(VORLEN_RC_ICON "${VORLEN_WINDOWS_ICON}")
set(VORLEN_RC_MANIFEST "${CMAKE_CURRENT_LIST_DIR}/windows/Vorlen.manifest")

function(vorlen_add_windows_resources target filetype manifest_id)
    if(NOT TARGET ${target})
        return()
    endif()
    set(VORLEN_RC_FILETYPE ${filetype})
    set(VORLEN_RC_MANIFEST_ID ${manifest_id})
    set(rc "${PROJECT_BINARY_DIR}/${target}_resources.rc")
    configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/windows/Vorlen.rc.in" "${rc}" @ONLY)
    # Replaces the framework's resources.rc where it adds one.
    get_target_property(sources ${target} SOURCES)
    if(sources)
        list(FILTER sources EXCLUDE REGEX "/JuceLibraryCode/resources\\.rc$")
        set_property(TARGET ${target} PROPERTY SOURCES ${sources})
    endif()
    target_sources(${target} PRIVATE "${rc}")
    set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS "${VORLEN_RC_ICON}" "${VORLEN_RC_MANIFEST}")
endfunction()

# 2 (VFT_DLL) with the DLL manifest ID, 1 (VFT_APP) with the process manifest ID.
vorlen_add_windows_resources(Vorlen_VST3 2 2)
vorlen_add_windows_resources(Vorlen_AAX 2 2)
vorlen_add_windows_resources(Vorlen_Standalone 1 1)
