# Writing a track or a selection to a sound file of any format.
tembrix_add_test(track_edits_tests
  SOURCES edits/TrackEditsTest.cpp
  LIBS tembrix_views tembrix_testsupport
  QT)
