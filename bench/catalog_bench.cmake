# The end-to-end benchmark of bench/catalog_bench.py: orva-io-floor, a plain program
# with the scanner's system calls, is the lean floor it measures against. It takes
# only constants, the name test and the thread count from the scanner's library.
add_executable(orva-io-floor ${CMAKE_CURRENT_LIST_DIR}/io_floor.cpp)
target_link_libraries(orva-io-floor PRIVATE orva_scan_core)
orva_set_warnings(orva-io-floor)

# orva-measured-run: starts one timed run from a small process, so that the peak
# resident set it reports is the program's own.
add_executable(orva-measured-run ${CMAKE_CURRENT_LIST_DIR}/measured_run.cpp)
orva_set_warnings(orva-measured-run)

# orva-scan-bench: the two workers through the pool, with allocations, bytes
# allocated and minor page faults per file, over the corpus's chat directory.
orva_benchmark(orva-scan-bench ${CMAKE_CURRENT_LIST_DIR}/scan_bench.cpp)
