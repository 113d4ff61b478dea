# The marks track's row query against a walk over every mark.
tembrix_add_bench(project_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/project/ProjectBench.cpp LIBS tembrix_project)
