// A module with no exports: placed under a framework DLL's name, it plays
// that DLL with every export missing.
