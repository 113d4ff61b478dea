# The sonogram's brush: the Eraser and the Pen dragged with the mouse.
tembrix_add_test(brush_edits_tests
  SOURCES tracks/ViewsFixture.h tracks/ViewsFixture.cpp brush/BrushEditTest.cpp
  LIBS tembrix_views tembrix_controller tembrix_testsupport
  QT THREADED)
