# Runs cmake/CheckStoreParts.cmake over copies of the store's folder: it
# passes on the folder as it stands, and fails on each planted tie against
# the parts' order. WORK_DIR is this test's own folder in the build tree.

function(run_check folder out_result out_output)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${folder} -P ${CHECK}
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    set(${out_result} ${result} PARENT_SCOPE)
    set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

run_check(${STORE_DIR} result output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "The store as it stands fails the check:\n${output}")
endif()

# file, text appended (without a semicolon: it would split the list), what
# the failure must say
set(plants
    "TrashFlow.cpp|#include \"store/Settings.h\"|TrashFlow (TrashFlow.h, TrashFlow.cpp|reads Settings, which comes after it and reads it back"
    "ReviewQueue.h|#include \"store/TrashFlow.h\"|reads TrashFlow, which comes after it and reads it back"
    "DuplicateSearch.cpp|int f(TrashFlow& flow)|reads TrashFlow, which comes after it and reads it back"
    "Inspection.cpp|void g(AppStore& store)|Inspection (Inspection.h, Inspection.cpp) reads the whole AppStore"
    "Navigation.cpp|bool h() { return store_.settings() }|reads Settings, which comes after it")
foreach(plant IN LISTS plants)
    string(REPLACE "|" ";" fields "${plant}")
    list(GET fields 0 file)
    list(GET fields 1 text)
    list(LENGTH fields length)
    math(EXPR last "${length} - 1")
    list(GET fields ${last} expected)
    set(copy ${WORK_DIR}/store)
    file(REMOVE_RECURSE ${copy})
    file(COPY ${STORE_DIR}/ DESTINATION ${copy})
    file(APPEND ${copy}/${file} "\n${text}\n")
    run_check(${copy} result output)
    if(result EQUAL 0)
        message(FATAL_ERROR "The check passed with \"${text}\" planted in ${file}")
    endif()
    string(FIND "${output}" "${expected}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "The check failed on ${file} without saying \"${expected}\":\n${output}")
    endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR}/store)
