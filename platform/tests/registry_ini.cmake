qz_add_test(platform_registry_ini_test SOURCES IniTest.cpp RegistryTest.cpp LIBS SQLite::SQLite3)
