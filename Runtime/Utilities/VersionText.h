#pragma once
// The program's own version text, as "-version" prints it: the version number followed by the
// build hash in parentheses.

const char* GetVersionText();
