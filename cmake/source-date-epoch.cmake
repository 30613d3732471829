# The time that every package's files carry: SOURCE_DATE_EPOCH from the environment when it is
# set, else the time of the last commit in a git checkout, else the date that a source archive
# records. Sets `variable` in the caller to it, or to nothing when none is known.
function(dropline_source_date_epoch source_dir variable)
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
    if(epoch STREQUAL "" AND EXISTS "${source_dir}/.git")
        execute_process(COMMAND git -C "${source_dir}" log -1 --format=%ct
                        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT epoch MATCHES "^[0-9]+$")
        file(READ "${source_dir}/packaging/source-date-epoch" epoch)
        string(STRIP "${epoch}" epoch)
    endif()
    if(NOT epoch MATCHES "^[0-9]+$")
        set(epoch "")
    endif()
    set(${variable} "${epoch}" PARENT_SCOPE)
endfunction()
