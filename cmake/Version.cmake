# The product's version lives in the VERSION file at the top of the tree and
# nowhere else: project(), the plug-in metadata, the window's label, the
# Windows resources and the package names all read it from there.
#
# Included by CMakeLists.txt before project(); also runs on its own as
#   cmake -DVORLEN_VERSION_FILE=FILE -P cmake/Version.cmake
# which only checks the file (the packaging tests use that).

function(vorlen_read_version file out)
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "Vorlen: version file ${file} is missing")
    endif()
    file(READ "${file}" text)
    string(STRIP "${text}" text)
    # Three plain numbers: the framework packs them into a hex version code,
    # the Windows resources into four 16-bit fields.
    if(NOT text MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$")
        message(FATAL_ERROR "Vorlen: version '${text}' in ${file} is not MAJOR.MINOR.PATCH (three plain numbers, e.g. 1.0.0)")
    endif()
    foreach(part IN ITEMS ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
        if(part GREATER 255)
            message(FATAL_ERROR "Vorlen: version '${text}' in ${file}: each part must be at most 255")
        endif()
    endforeach()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    vorlen_read_version("${VORLEN_VERSION_FILE}" version)
    message("${version}")
endif()
