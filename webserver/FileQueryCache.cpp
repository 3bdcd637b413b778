/*
 * Remembers, per thread, the result of the last attribute query. A repeated query for the same
 * name is answered without asking the file system again. The exists tests go through the same
 * memory, and ForgetFileQueries drops it so that the next query asks again.
 */
#include "webserver/FileQueryCache.h"

#include <cstring>

namespace {

// Plain data only: a thread-local object with a destructor is not safe at
// thread exit here.
struct TLastQuery {
    bool Valid;
    bool Found;
    size_t Length;
    // The name is stored without a terminator; Length says how many bytes count.
    char Name[2 * MAX_PATH];
    WIN32_FILE_ATTRIBUTE_DATA Data;
};
thread_local TLastQuery LastQuery;

DWORD Attributes(const std::string &name)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    return QueryFile(name, data) ? data.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

}  // namespace

void ForgetFileQueries()
{
    LastQuery.Valid = false;
}

bool QueryFile(const std::string &name, WIN32_FILE_ATTRIBUTE_DATA &data)
{
    if (name.empty())
        return false;
    // A name that would fill the buffer, 2*MAX_PATH bytes or more, is asked about directly and
    // leaves the remembered query untouched.
    if (name.size() >= sizeof LastQuery.Name)
        return GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data) != 0;
    // Only the same bytes count as the same name. "A.txt" and "a.txt" are two queries.
    if (!LastQuery.Valid || LastQuery.Length != name.size() ||
        memcmp(LastQuery.Name, name.data(), name.size()) != 0) {
        memcpy(LastQuery.Name, name.data(), name.size());
        LastQuery.Length = name.size();
        LastQuery.Found = GetFileAttributesExA(name.c_str(), GetFileExInfoStandard,
                                               &LastQuery.Data) != 0;
        LastQuery.Valid = true;
    }
    // data is copied even when the query found nothing; only the return value tells which.
    data = LastQuery.Data;
    return LastQuery.Found;
}

bool QueriedFileExists(const std::string &name)
{
    // A failed query gives INVALID_FILE_ATTRIBUTES, so a missing name is neither file nor folder.
    DWORD a = Attributes(name);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool QueriedDirectoryExists(const std::string &name)
{
    DWORD a = Attributes(name);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
