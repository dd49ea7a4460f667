// The shared library gathers every subsystem; the exported C functions are defined in this
// folder.
