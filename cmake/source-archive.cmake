# Writes the source archive OUTPUT_DIR/dropline-VERSION.tar.gz from the last commit of SOURCE_DIR:
# the tracked files, with the commit's date recorded in packaging/source-date-epoch, every entry
# carrying SOURCE_DATE_EPOCH as its time, in name order, owned by root, compressed without a time
# stamp, so that the same commit always gives the same archive.
# Run as: cmake -DSOURCE_DIR=... -DOUTPUT_DIR=... -DVERSION=... -P source-archive.cmake
include("${CMAKE_CURRENT_LIST_DIR}/source-date-epoch.cmake")
dropline_source_date_epoch("${SOURCE_DIR}" epoch)
if(epoch STREQUAL "")
    message(FATAL_ERROR "no SOURCE_DATE_EPOCH: neither set nor found in ${SOURCE_DIR}")
endif()
set(name dropline-${VERSION})
set(staging "${OUTPUT_DIR}/source-archive")
file(REMOVE_RECURSE "${staging}")
file(MAKE_DIRECTORY "${staging}")
execute_process(COMMAND git -C "${SOURCE_DIR}" archive --format=tar --prefix=${name}/ HEAD
                COMMAND tar -x -C "${staging}"
                RESULTS_VARIABLE results)
if(NOT results STREQUAL "0;0")
    message(FATAL_ERROR "git archive of ${SOURCE_DIR} failed: ${results}")
endif()
file(WRITE "${staging}/${name}/packaging/source-date-epoch" "${epoch}\n")
execute_process(COMMAND tar --sort=name --mtime=@${epoch} --owner=0 --group=0 --numeric-owner
                        --mode=u+rw,go+rX,go-w --format=gnu -cf - ${name}
                COMMAND gzip -9 -n
                WORKING_DIRECTORY "${staging}"
                OUTPUT_FILE "${OUTPUT_DIR}/${name}.tar.gz"
                RESULTS_VARIABLE results)
file(REMOVE_RECURSE "${staging}")
if(NOT results STREQUAL "0;0")
    message(FATAL_ERROR "packing ${name}.tar.gz failed: ${results}")
endif()
message(STATUS "Source archive: ${OUTPUT_DIR}/${name}.tar.gz")
