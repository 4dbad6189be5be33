upd_test(dialog_tests LABELS unit SOURCES DialogTest.cpp LIBS app_lib)
