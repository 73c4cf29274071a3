// Sanitizer settings of the Qt integration tests: Chromium inside
// libQt6WebEngineCore deletes objects through base pointers of another size
// (not our code), and Qt keeps memory until the process ends. Leaks whose
// allocation passes through Qt's libraries are not reported; every other
// check stays on.

extern "C" const char* __asan_default_options() {
  return "new_delete_type_mismatch=0";
}

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore\n"
         "leak:libQt6Core\n"
         "leak:libQt6Gui\n"
         "leak:libQt6Widgets\n"
         "leak:libQt6Quick\n"
         "leak:libQt6Qml\n"
         "leak:libQt6WebChannel\n"
         "leak:libfontconfig\n"
         "leak:libglib\n";
}
