# Native stack traces of log entries name the executable's own functions only when its
# symbols are in the dynamic symbol table.
list(APPEND MORVO_RUNTIME_SYSTEM_LIBS -rdynamic)
