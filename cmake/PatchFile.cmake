# cmake -DSOURCE=FILE -DSHA256=HASH -DPATCH=FILE -DOUTPUT_DIR=DIR -DRELATIVE=PATH -P PatchFile.cmake
# Copies SOURCE to OUTPUT_DIR/RELATIVE and applies PATCH (paths a/RELATIVE, b/RELATIVE),
# after checking that SOURCE is the exact file the patch was made against.
file(SHA256 "${SOURCE}" actual)
if(NOT actual STREQUAL SHA256)
    message(FATAL_ERROR "${SOURCE} has changed (sha256 ${actual}, the patch ${PATCH} was made against ${SHA256}); "
                        "check whether upstream fixed the same and update the patch and its checksum")
endif()
get_filename_component(target_dir "${OUTPUT_DIR}/${RELATIVE}" DIRECTORY)
file(MAKE_DIRECTORY "${target_dir}")
configure_file("${SOURCE}" "${OUTPUT_DIR}/${RELATIVE}.orig" COPYONLY)
find_program(PATCH_PROGRAM patch REQUIRED)
execute_process(
    COMMAND "${PATCH_PROGRAM}" -s -p1 -d "${OUTPUT_DIR}" -o "${RELATIVE}.patched" "${RELATIVE}.orig" -i "${PATCH}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PATCH} does not apply to ${SOURCE}")
endif()
file(RENAME "${OUTPUT_DIR}/${RELATIVE}.patched" "${OUTPUT_DIR}/${RELATIVE}")
file(REMOVE "${OUTPUT_DIR}/${RELATIVE}.orig")
