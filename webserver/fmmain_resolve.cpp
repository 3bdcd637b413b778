// The path resolver: the file that answers a URL path.
#include "webserver/fmmain.h"

#include "core/TvMath.h"
#include "webserver/FileQueryCache.h"

namespace {

// Refused URL paths: a ".." segment, "*" or "?", a segment ending with "." or
// a blank, or a control character anywhere.
bool IsRefusedUrlPath(const std::string &url)
{
    // Any "*" or "?" anywhere in the URL refuses it before the segments are looked at.
    if (FindFirstOf(url, "*?") != std::string::npos)
        return true;
    // The cast to unsigned char keeps bytes of 128 and above from reading as negative, so only
    // bytes 0 to 31 and 127 are refused here.
    for (char c : url)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            return true;
    // Segments are split on both "/" and "\"; for "/a/b." the segments are "", "a" and "b.", and
    // the last is refused for its closing dot.
    size_t start = 0;
    for (;;) {
        size_t end = FindFirstOf(url, "/\\", start);
        std::string seg = url.substr(start, end == std::string::npos ? std::string::npos
                                                                      : end - start);
        // An empty segment, from a leading slash or "//", passes the blank test because that test
        // needs a last character.
        if (seg == ".." || EndsWithChar(seg, '.') ||
            (!seg.empty() && static_cast<unsigned char>(seg.back()) <= 32))
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

// The path lies inside root ("/" read as "\", any case).
bool IsInside(const std::string &path, const std::string &root)
{
    // Root is brought to end with exactly one backslash, so that root "C:\www" accepts
    // "C:\www\a.htm" but not "C:\www2\a.htm"; a path equal to the root itself, without its closing
    // backslash, is too short and fails.
    std::string r = ReplaceChar(root, '/', '\\');
    while (EndsWithChar(r, '\\'))
        r.pop_back();
    r += '\\';
    std::string p = ReplaceChar(path, '/', '\\');
    return p.size() >= r.size() && SameText(p.substr(0, r.size()), r);
}

}  // namespace

std::string Tfrmmain::FindDefaultFile(const std::string &Folder,
                                      const std::vector<std::string> &DefaultFiles)
{
    // Names are tried in list order, and a doubled backslash from the join is collapsed: "C:\www\"
    // with "index.html" gives "C:\www\index.html". When no name exists, the last candidate is
    // returned, and an empty list gives "".
    std::string candidate;
    for (const std::string &name : DefaultFiles) {
        candidate = StringReplaceAll(Folder + "\\" + Trim(name), "\\\\", "\\");
        if (QueriedFileExists(candidate))
            return candidate;
    }
    return candidate;
}

std::string Tfrmmain::ResolvePath(const std::string &UrlPath, const TSettingsSnapshot &Snapshot,
                                  bool &IsFolder)
{
    // IsFolder is cleared first so that every early return leaves it false.
    IsFolder = false;
    ForgetFileQueries();
    if (IsRefusedUrlPath(UrlPath))
        return std::string();

    std::string url = UrlPath;
    bool folder = false;
    // The second pass runs only when the first found neither an existing file nor an extension,
    // and retries the URL with "/" appended as a folder.
    for (int pass = 0; pass < 2; ++pass) {
        // A folder asked for without its closing "/" is redirected, so that
        // its pages' relative links resolve inside it.
        bool open = !EndsWithChar(url, '/') && !EndsWithChar(url, '\\');
        std::string dir, first, rest, script, path, root;
        UrlDirPart(url, dir);
        dir = LowerCase(dir);
        size_t slash = FindInText(dir, "/");
        // For a directory part "docs/a", first is "docs" and rest is "a".
        first = slash == std::string::npos ? dir : dir.substr(0, slash);
        rest = slash == std::string::npos ? std::string() : dir.substr(slash + 1);
        if (first.empty())
            first = "/";
        UrlScriptPart(url, script);

        // VPath is compared exactly with the lower-cased first segment, so only a row entered in
        // lower case can match.
        const TVirtualPathRow *row = nullptr;
        for (const TVirtualPathRow &r : Snapshot.VirtualPaths)
            if (r.VPath == first) {
                row = &r;
                break;
            }
        if (row) {
            AppPath(row->Folder, root);
            std::string base = root + "\\" + rest;
            // With no script name, the folder's default file is taken; otherwise the script is
            // joined under the mapped folder.
            std::string c = script.empty() ? FindDefaultFile(base, Snapshot.DefaultFiles)
                                           : base + "\\" + script;
            c = StringReplaceAll(ReplaceChar(c, '/', '\\'), "\\\\", "\\");
            bool isDir = QueriedDirectoryExists(c);
            // A candidate that is a directory is replaced by its default file, and it is marked as
            // a folder only when the URL lacked its closing slash.
            path = isDir ? FindDefaultFile(c, Snapshot.DefaultFiles) : c;
            if (isDir && open)
                folder = true;
        } else {
            // Without a matching row, the whole URL is appended to the document root.
            root = FDocRoot;
            if (script.empty()) {
                std::string d;
                UrlDirPart(url, d);
                path = FindDefaultFile(FDocRoot + "\\" + d, Snapshot.DefaultFiles);
            } else {
                path = FDocRoot + url;
                if (open && QueriedDirectoryExists(path))
                    folder = true;
            }
        }

        // On the first pass, a folder asked for without "/" returns at once with IsFolder set, or
        // returns "" when it lies outside the root.
        if (folder && pass == 0) {
            IsFolder = IsInside(path, root);
            return IsFolder ? path : std::string();
        }
        // A path with an extension is accepted even when no such file exists; it must still lie
        // inside the root.
        if (QueriedFileExists(path) || !ExtractFileExt(path).empty()) {
            if (!IsInside(path, root))
                return std::string();
            IsFolder = folder;
            return path;
        }
        // This pass found nothing, so the next pass retries the URL as a folder.
        url += "/";
        folder = true;
    }
    return std::string();
}
