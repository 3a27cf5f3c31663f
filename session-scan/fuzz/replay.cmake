# The fuzz targets replayed over their seed corpora as tests (see CMakeLists.txt).
file(GLOB REPLAY_BASELINE_SOURCES CONFIGURE_DEPENDS baseline_reader/*.cpp)
add_library(orva_replay_baseline STATIC ${REPLAY_BASELINE_SOURCES})
target_compile_definitions(orva_replay_baseline PRIVATE ORVA_NO_SSE2)
orva_set_warnings(orva_replay_baseline)

# The reader benchmark's records: head and tail records of realistic sessions.
set(REPLAY_LINES "${CMAKE_CURRENT_BINARY_DIR}/head.jsonl" "${CMAKE_CURRENT_BINARY_DIR}/tail.jsonl")
add_custom_command(
    OUTPUT ${REPLAY_LINES}
    COMMAND ${ORVA_PYTHON3} "${PROJECT_SOURCE_DIR}/bench/chat_corpus.py" lines
            "${CMAKE_CURRENT_BINARY_DIR}/head.jsonl" --kind head --count 2000
    COMMAND ${ORVA_PYTHON3} "${PROJECT_SOURCE_DIR}/bench/chat_corpus.py" lines
            "${CMAKE_CURRENT_BINARY_DIR}/tail.jsonl" --kind tail --count 1000
    DEPENDS "${PROJECT_SOURCE_DIR}/bench/chat_corpus.py"
    COMMENT "Writing realistic chat records for the reader fuzzer's replay"
    VERBATIM)
add_custom_target(orva_replay_lines ALL DEPENDS ${REPLAY_LINES})

foreach(target IN LISTS ORVA_FUZZ_TARGETS)
    add_executable(${target}_replay ${target}.cpp replay_main.cpp)
    target_include_directories(${target}_replay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
        ${CMAKE_CURRENT_SOURCE_DIR}/../tests)
    target_link_libraries(${target}_replay PRIVATE orva_scan_core orva_replay_baseline)
    orva_set_warnings(${target}_replay)
    # The entry point's declaration is libFuzzer's, which this build does not include.
    target_compile_options(${target}_replay PRIVATE -Wno-missing-declarations)
    string(REPLACE "_fuzzer" "" corpus "${target}")
    set(inputs "${CMAKE_CURRENT_SOURCE_DIR}/corpus/${corpus}")
    if(target STREQUAL "reader_fuzzer")
        list(APPEND inputs --lines ${REPLAY_LINES})
    endif()
    add_test(NAME fuzz_replay.${target} COMMAND ${target}_replay ${inputs})
    set_tests_properties(fuzz_replay.${target} PROPERTIES LABELS "scanner;fuzz" TIMEOUT 600)
endforeach()
