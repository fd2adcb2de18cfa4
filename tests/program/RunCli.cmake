# Runs one command-line case of corvane-host (cmake -DCASE=<file> -P RunCli.cmake). The case
# file sets PROGRAM, ARGS, EXIT_CODE, STDIN_FILE, EXPECT and REJECT (see CMakeLists.txt).
include(${CASE})

set(input)
if(STDIN_FILE)
    set(input INPUT_FILE ${STDIN_FILE})
endif()
execute_process(COMMAND ${PROGRAM} ${ARGS} ${input}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 50)
set(all "${out}${err}")

set(failures)
if(NOT "${status}" STREQUAL "${EXIT_CODE}")
    list(APPEND failures "exit status ${status}, expected ${EXIT_CODE}")
endif()
foreach(re IN LISTS EXPECT)
    if(NOT all MATCHES "${re}")
        list(APPEND failures "no match for: ${re}")
    endif()
endforeach()
foreach(re IN LISTS REJECT)
    if(all MATCHES "${re}")
        list(APPEND failures "unexpected match for: ${re}")
    endif()
endforeach()

if(failures)
    string(REPLACE ";" "\n  " failures "${failures}")
    message(FATAL_ERROR "corvane-host ${ARGS}\n  ${failures}\n--- stdout ---\n${out}--- stderr ---\n${err}")
endif()
