# Playback: time from play to the first chunk at the output, against opening the output and
# writing one chunk directly and against mixing one buffer; CPU time per second of playing a
# 4-track mix in real time, through the in-process sink and through ALSA's file plugin into a FIFO
# read at the playing rate by a child process, against the same time with the device idle.
if(NOT WIN32 AND TARGET tembrix_controller AND TARGET tembrix_playback)
  tembrix_add_bench(playback_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/playback/PlaybackBench.cpp
    LIBS tembrix_controller tembrix_playback PkgConfig::SNDFILE)
endif()
