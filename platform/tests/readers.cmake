# The readers of the system's kept files and its temporary folders, tried with what
# another user or a mishap puts at their places.
qz_add_test(platform_kept_files_test
  SOURCES KeptFilesTest.cpp
  LIBS qzdriverfiles
  DEPENDS platform_font_probe
  ALONE "KeptFiles.ACacheOthersControlIsNeitherReadNorWritten=needs root, to make entries another user's"
        "KeptAnswers.AnotherUsersCacheIsNeverTaken=needs root, to run as another user")
target_compile_definitions(platform_kept_files_test PRIVATE "QZ_FONT_PROBE=\"$<TARGET_FILE:platform_font_probe>\"")
