# The track views: time until a new sonogram has drawn every visible block with all workers,
# against the same spectra computed with one worker; painting a full view from the cache against
# a plain fill. views_snapshot renders views of a generated sound to PNG files for looking at.
if(TARGET tembrix_views AND TARGET tembrix_controller)
  tembrix_add_bench(views_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/views/ViewsBench.cpp
            ${CMAKE_CURRENT_LIST_DIR}/views/ViewsBenchSupport.h
            ${CMAKE_CURRENT_LIST_DIR}/views/ViewsBenchSupport.cpp
    LIBS tembrix_views tembrix_controller PkgConfig::SNDFILE)
  add_executable(views_snapshot ${CMAKE_CURRENT_LIST_DIR}/views/ViewsSnapshot.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/views/ViewsBenchSupport.h
                 ${CMAKE_CURRENT_LIST_DIR}/views/ViewsBenchSupport.cpp)
  target_link_libraries(views_snapshot PRIVATE tembrix_views tembrix_controller PkgConfig::SNDFILE)
endif()
