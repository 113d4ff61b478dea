# The view base, the selection rectangle, the block cache, the sonogram and the waveform views,
# run against the real processor of a controller.
tembrix_add_test(views_tests
  SOURCES tracks/ViewsFixture.h tracks/ViewsFixture.cpp
          tracks/SelectionRectTest.cpp tracks/BlockMapTest.cpp tracks/BlockCacheTest.cpp tracks/TrackViewBaseTest.cpp tracks/SonogramTest.cpp
          tracks/WaveFormTest.cpp tracks/FormatsTest.cpp tracks/ScrollPaintTest.cpp
          tracks/SonogramPictureViewTest.cpp
  LIBS tembrix_views tembrix_controller tembrix_testsupport
  QT THREADED)
