#pragma once
// How the system writes file paths, for code above the layer that splits a
// path into its folder or resolves a name against a folder.
#include <string>

namespace platform {

// True for a character that separates the parts of a path ('/'; on Windows
// also '\').
bool IsPathSeparator(char c);

// The separator that joins a folder and a name ('/'; on Windows '\').
char PathDelimiter();

// True for a path that does not depend on the current folder ("/..."; on
// Windows also "C:\...", "C:/..." and "\\server\...").
bool IsAbsolutePath(const std::string& path);

}  // namespace platform
