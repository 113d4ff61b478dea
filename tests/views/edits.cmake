# Writing a track or a selection to a sound file of any format.
tembrix_add_test(track_edits_tests
  SOURCES edits/TrackEditsTest.cpp
  LIBS tembrix_views tembrix_testsupport
  QT)

# The band and brush edits rendered in pieces on the processor's workers.
tembrix_add_test(pooled_edits_tests
  SOURCES tracks/ViewsFixture.h tracks/ViewsFixture.cpp edits/PooledEditTest.cpp
  LIBS tembrix_views tembrix_controller tembrix_testsupport
  QT THREADED)
