# Opening documents and addresses through the registry's commands, and WinExec; the
# started program is a test program that writes down its arguments.
qz_add_test(platform_shell_test SOURCES ShellTest.cpp DEPENDS QzArgsRecorder)
