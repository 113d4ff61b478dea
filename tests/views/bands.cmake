# The band edits of the sonogram's selection.
tembrix_add_test(band_edits_tests
  SOURCES tracks/ViewsFixture.h tracks/ViewsFixture.cpp bands/BandEditTest.cpp
  LIBS tembrix_views tembrix_controller tembrix_testsupport
  QT THREADED)
