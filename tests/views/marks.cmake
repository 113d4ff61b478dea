# The marks view with its in-place editor, and the time-line view. The controller is linked for
# its type information, which the sanitizer's checks of the views' controller calls need.
tembrix_add_test(marks_views_tests
  SOURCES marks/MarksViewTest.cpp marks/TimeLineViewTest.cpp
          marks/StandInGroup.h
  LIBS tembrix_views tembrix_controller tembrix_testsupport
  QT)
