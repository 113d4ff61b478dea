# Speed of the processor's tasks: spectra against FFTW, the pool against one worker, the mix
# against memcpy, waveform rows. FFTW is the reference only and is used nowhere else.
if(TARGET PkgConfig::FFTW3)
  tembrix_add_bench(processor_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/processor/ProcessorBench.cpp
    LIBS tembrix_processor PkgConfig::FFTW3)
endif()
tembrix_add_bench(pool_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/processor/PoolBench.cpp
  LIBS tembrix_processor PkgConfig::SNDFILE)
