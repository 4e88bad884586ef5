# The include graph flows one way: the DSP core (Source/Engine) includes no
# framework header and nothing from the layers above it, and the processor
# includes nothing of the window. Run as a test:
#   cmake -DSOURCE_DIR=<folder holding Engine, Processor, ...> -P CheckIncludes.cmake
# Every offending line is printed; any one fails the run.

if(NOT SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}/Engine" OR NOT IS_DIRECTORY "${SOURCE_DIR}/Processor")
    message(FATAL_ERROR "CheckIncludes: SOURCE_DIR '${SOURCE_DIR}' holds no Engine and Processor folders")
endif()

# layer=what it may not include (a regular expression on the included name); a
# layer is a folder or one file. The parameter table is read by tools and
# formats that cannot start the framework, so it is plain C++ over the engine.
set(rules
    "Engine=^(juce_|JuceHeader|Processor/|Editor/|Look/|Lv2/|Clap/)"
    "Processor=^(Editor/|Look/)"
    "Processor/ParameterTable.h=^(juce_|JuceHeader|Processor/|Editor/|Look/|Lv2/|Clap/)")

set(failures 0)
set(checked 0)
foreach(rule IN LISTS rules)
    string(FIND "${rule}" "=" split)
    string(SUBSTRING "${rule}" 0 ${split} layer)
    math(EXPR split "${split} + 1")
    string(SUBSTRING "${rule}" ${split} -1 forbidden)
    if(IS_DIRECTORY "${SOURCE_DIR}/${layer}")
        file(GLOB_RECURSE files "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp" "${SOURCE_DIR}/${layer}/*.inc")
    elseif(EXISTS "${SOURCE_DIR}/${layer}")
        set(files "${SOURCE_DIR}/${layer}")
    else()
        message(FATAL_ERROR "CheckIncludes: ${layer} is not under ${SOURCE_DIR}")
    endif()
    foreach(file IN LISTS files)
        math(EXPR checked "${checked} + 1")
        file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
        foreach(line IN LISTS lines)
            if(line MATCHES "#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
                set(included "${CMAKE_MATCH_1}")
                if(included MATCHES "${forbidden}")
                    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
                    message("${shown}: includes ${included}, which ${layer} may not")
                    math(EXPR failures "${failures} + 1")
                endif()
            endif()
        endforeach()
    endforeach()
endforeach()

if(checked EQUAL 0)
    message(FATAL_ERROR "CheckIncludes: no source files under ${SOURCE_DIR}")
endif()
if(failures GREATER 0)
    message(FATAL_ERROR "CheckIncludes: ${failures} include(s) run against the layers")
endif()
message(STATUS "CheckIncludes: ${checked} files, every include flows one way")
