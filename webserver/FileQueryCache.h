// The last file-system query of this thread. One request asks about the same
// name several times (resolver, handler, static answer); each query walks the
// path, so a request forgets it only when it starts and ends.
#pragma once

#include <string>

#include <windows.h>

// Forgets the thread's last query.
void ForgetFileQueries();
// The attributes of name, from the last query when it asked about the same name.
bool QueryFile(const std::string &name, WIN32_FILE_ATTRIBUTE_DATA &data);
// FileExists and DirectoryExists through QueryFile.
bool QueriedFileExists(const std::string &name);
bool QueriedDirectoryExists(const std::string &name);
