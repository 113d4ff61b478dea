# Audio storage: reading a track against plain libsndfile, edits on long and short tracks,
# opening a long file as a track against reading it.
tembrix_add_bench(audio_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio/AudioBench.cpp
  LIBS tembrix_audio PkgConfig::SNDFILE)
