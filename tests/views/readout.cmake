# The frequency ruler over a sonogram and the text of the readout line under the pointer.
tembrix_add_test(readout_tests
  SOURCES tracks/ViewsFixture.h tracks/ViewsFixture.cpp readout/FrequencyRulerTest.cpp
          readout/ReadoutLineTest.cpp
  LIBS tembrix_views tembrix_controller tembrix_testsupport
  QT THREADED)
