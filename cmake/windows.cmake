# windows.cmake - what the Windows build adds to the library targets: the module's own name.
set_target_properties(tucmanager PROPERTIES PREFIX "" IMPORT_PREFIX "lib" RUNTIME_OUTPUT_NAME tucmanager)
