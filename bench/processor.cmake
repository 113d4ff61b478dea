# Speed of the processor's tasks: spectra against FFTW, the sonogram pipeline (our kernels against
# FFTW with the library logarithm), the mix against memcpy, waveform rows. FFTW is the reference
# only and is used nowhere else.
if(TARGET PkgConfig::FFTW3)
  tembrix_add_bench(processor_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/processor/ProcessorBench.cpp
            ${CMAKE_CURRENT_LIST_DIR}/processor/PipelineBench.cpp
    LIBS tembrix_processor PkgConfig::FFTW3)
endif()

# The worker pool: one worker and all workers alternating over a one-hour file.
tembrix_add_bench(pool_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/processor/PoolBench.cpp
  LIBS tembrix_processor PkgConfig::SNDFILE)

# A 60 s stereo "Remove band" edit: one thread against the pieces on the full pool.
tembrix_add_bench(edit_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/processor/EditBench.cpp
  LIBS tembrix_processor)
