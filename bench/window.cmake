# The review screen, where the window is built; its plan comes from the
# engine over the in-memory file system of the tests.
if(TARGET ombrix_app AND TARGET rozuzed_testing)
add_executable(bench_review review_bench.cpp)
target_link_libraries(bench_review PRIVATE ombrix_app rozuzed_testing)
add_dependencies(bench_review ombrix_resources)
endif()

# The whole window with 100,000 real files: stalls of the main thread and the
# peak memory from Choose to review, Sort to result and Undo to review.
if(TARGET ombrix_app)
add_executable(bench_window window_bench.cpp)
target_link_libraries(bench_window PRIVATE ombrix_app)
add_dependencies(bench_window ombrix_resources)
endif()

# The preview paged through with an arrow key held down over large drawings
# and photos: the program's memory, its readers included, while stepping and
# after closing; and the time from Ctrl+Q to its end while a read never ends.
if(TARGET ombrix_window_testing)
add_executable(bench_preview preview_bench.cpp)
target_link_libraries(bench_preview PRIVATE ombrix_window_testing)
add_dependencies(bench_preview ombrix_resources)
endif()

# Ctrl+Q while a scan waits on a file system that stopped answering: the
# time to the end of the program, measured by the window tests' own check.
if(TARGET stalled_volume_check)
add_executable(bench_quit quit_bench.cpp)
add_dependencies(bench_quit stalled_volume_check)
endif()

# The window under Orca, where Orca is installed: the time from each key to
# what Orca says of it over 20,000 files. A script, beside the program.
if(TARGET ombrix)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/reader_bench.sh ${CMAKE_BINARY_DIR}/bin/bench_reader
               COPYONLY)
endif()
