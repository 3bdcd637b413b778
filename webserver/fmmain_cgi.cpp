// CGI gateway of the main window: runs a program or a script's interpreter
// with the request's CGI environment and turns its output into the answer.
#include "webserver/fmmain.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "core/TovPipe.h"
#include "core/TvMath.h"
#include "http/Files.h"

namespace {

const char *const SArgumentMissing = "No argument for format '%s'";
const char *const SInvalidFormat = "Format '%s' invalid or incompatible with argument";

// The script path as one argument: a path that holds a blank (or a sign that
// chains commands) is put in quotation marks, unless the template already
// has it inside a quoted part.
std::string ScriptArgument(const std::string &path, bool insideQuotes)
{
    if (insideQuotes || FindFirstOf(path, " \t&|<>^") == std::string::npos)
        return path;
    return "\"" + path + "\"";
}

// The template with each "%s" replaced by the script path, "%%" read as "%",
// as the platform's formatting does with the two arguments (path, path).
// Throws EConvertError for a third argument or a sign it cannot format.
std::string FormatCommand(const std::string &tmpl, const std::string &path)
{
    const int argCount = 2;
    std::string out;
    int next = 0;
    bool quoted = false;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        char c = tmpl[i];
        if (c != '%') {
            if (c == '"')
                quoted = !quoted;
            out += c;
            continue;
        }
        if (i + 1 < tmpl.size() && tmpl[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // %[index:][-][width][.precision]type
        size_t j = i + 1;
        auto digits = [&](int &value) {
            bool any = false;
            value = 0;
            while (j < tmpl.size() && tmpl[j] >= '0' && tmpl[j] <= '9') {
                value = value * 10 + (tmpl[j++] - '0');
                any = true;
            }
            return any;
        };
        int index = -1, width = 0, precision = -1, n = 0;
        bool left = false, haveWidth = false;
        if (digits(n)) {
            if (j < tmpl.size() && tmpl[j] == ':') {
                index = n;
                ++j;
            } else {
                width = n;
                haveWidth = true;
            }
        } else if (j < tmpl.size() && tmpl[j] == ':') {
            index = 0;
            ++j;
        }
        if (!haveWidth) {
            if (j < tmpl.size() && tmpl[j] == '-') {
                left = true;
                ++j;
            }
            if (j < tmpl.size() && tmpl[j] == '*')
                throw EConvertError(FormatMessage1(SInvalidFormat, tmpl));  // needs a number
            digits(width);
        }
        if (j < tmpl.size() && tmpl[j] == '.') {
            ++j;
            if (j < tmpl.size() && tmpl[j] == '*')
                throw EConvertError(FormatMessage1(SInvalidFormat, tmpl));
            digits(precision);
        }
        if (j >= tmpl.size())
            throw EConvertError(FormatMessage1(SInvalidFormat, tmpl));
        char type = tmpl[j];
        if (index >= 0)
            next = index;
        if (next >= argCount)
            throw EConvertError(FormatMessage1(SArgumentMissing, tmpl));
        if (type != 's' && type != 'S')
            throw EConvertError(FormatMessage1(SInvalidFormat, tmpl));
        ++next;
        std::string arg = ScriptArgument(path, quoted);
        if (precision >= 0 && (size_t)precision < arg.size())
            arg.resize(precision);
        if ((size_t)width > arg.size())
            arg = left ? arg + std::string(width - arg.size(), ' ')
                       : std::string(width - arg.size(), ' ') + arg;
        out += arg;
        i = j;
    }
    return out;
}

// The server process's environment now, one NAME=value entry each.
std::vector<std::string> ProcessEnvironment()
{
    std::vector<std::string> env;
    char *block = GetEnvironmentStringsA();
    if (!block)
        return env;
    for (const char *p = block; *p; p += strlen(p) + 1)
        env.emplace_back(p);
    FreeEnvironmentStringsA(block);
    return env;
}

// The process environment with the request's variables on top: the runner's
// block keeps the last value of a name (compared without regard to case).
std::vector<std::string> ChildEnvironment(const TCgiVariables &CgiVariables)
{
    std::vector<std::string> env = ProcessEnvironment();
    for (const auto &v : CgiVariables.Items())
        env.push_back(v.first + "=" + v.second);
    return env;
}

// Header lines of a head: split at CR LF, a lone CR or LF also ends a line.
std::vector<std::string> HeadLines(const std::string &head)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < head.size(); ++i) {
        char c = head[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < head.size() && head[i + 1] == '\n')
                ++i;
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// The trimmed value of the first "name: value" line of that name (any case).
std::string HeaderValue(const std::vector<std::string> &lines, const std::string &name)
{
    for (const std::string &line : lines) {
        size_t colon = line.find(':');
        if (colon != std::string::npos && SameText(Trim(line.substr(0, colon)), name))
            return Trim(line.substr(colon + 1));
    }
    return std::string();
}

// What a run writes: its first CgiMemoryOutput bytes in memory, where the
// head is looked for; once more comes, all of it in a temporary file as well,
// charged against the server's temporary-file budget.
class TCgiOutput : public TOutputSink {
public:
    explicit TCgiOutput(const http::Context &Context) : FContext(Context) {}
    bool Take(const char *Data, size_t Size) override
    {
        const size_t bound = Tfrmmain::CgiMemoryOutput;
        if (!File) {
            size_t fits = bound - std::min(bound, Memory.size());
            if (Size <= fits) {
                Memory.append(Data, Size);
                return true;
            }
            Charge = FContext.ChargeFiles();
            File = http::TempFile::Create();
            if (!File || !Keep(Memory.data(), Memory.size()))
                return false;
            Memory.append(Data, fits);
        }
        return Keep(Data, Size);
    }
    size_t Size() const { return File ? static_cast<size_t>(File->Size()) : Memory.size(); }

    std::string Memory;
    std::shared_ptr<http::TempFile> File;
    std::unique_ptr<http::FileCharge> Charge;

private:
    bool Keep(const char *Data, size_t Size)
    {
        return Charge->Grow(File->Size() + static_cast<int64_t>(Size)) && File->Write(Data, Size);
    }
    const http::Context &FContext;
};

// The body of a large output: its temporary file from an offset on. The
// file's charge lasts as long as the stream.
class TSpoolStream : public http::ContentStream {
public:
    TSpoolStream(std::shared_ptr<http::TempFile> File, int64_t From,
                 std::unique_ptr<http::FileCharge> Charge)
        : FFile(std::move(File)), FCharge(std::move(Charge)), FFrom(From)
    {
    }
    int64_t Size() const override { return FFile->Size() - FFrom; }
    size_t Read(char *buffer, size_t count) override
    {
        if (!FPositioned) {
            LARGE_INTEGER at;
            at.QuadPart = FFrom;
            if (!SetFilePointerEx(FFile->Handle(), at, nullptr, FILE_BEGIN))
                return 0;
            FPositioned = true;
        }
        DWORD got = 0;
        if (!ReadFile(FFile->Handle(), buffer, static_cast<DWORD>(std::min<size_t>(count, 1 << 30)),
                      &got, nullptr))
            return 0;
        return got;
    }

private:
    std::shared_ptr<http::TempFile> FFile;
    std::unique_ptr<http::FileCharge> FCharge;
    int64_t FFrom;
    bool FPositioned = false;
};

// Starts the command in a tree of its own, feeds a POST body, and collects
// the whole output; true when the run was cut: a stop or the departure of
// the client ended the tree before its output had ended, the output did not
// fit the budget, or no place was free. The runner is registered while it
// runs, so that a stop can end it, and stays registered while processes its
// tree left behind run.
bool RunCgi(Tfrmmain &Form, const http::Context &AContext, const http::Request &ARequestInfo,
            const TCgiVariables &CgiVariables, const std::string &CommandLine,
            const std::string &ProgramName, const std::string &WorkDir, TCgiOutput &output)
{
    TCgiRunners &Runners = Form.FCgiRunners;
    std::function<bool()> gone = [&AContext] { return AContext.ClientGone(); };
    size_t threads = Form.idhtpsrvr1.MaxThreads;
    if (Runners.TakePlace(std::max<size_t>(1, threads / 2), threads / 4, gone) !=
        TCgiRunners::Granted)
        return true;
    struct Place {
        TCgiRunners &Runners;
        ~Place() { Runners.GivePlace(); }
    } place{Runners};

    std::unique_ptr<TTovPipe> pipe(new TTovPipe);
    pipe->TreeInJob = true;
    pipe->EndGrace = Tfrmmain::CgiEndGrace;
    pipe->Abandoned = gone;
    pipe->RunProcess(CommandLine, ARequestInfo.Method == "POST", ProgramName, WorkDir,
                     ChildEnvironment(CgiVariables));
    struct Registered {
        TCgiRunners &Runners;
        std::unique_ptr<TTovPipe> &Pipe;
        const TCgiOutput &Output;
        ~Registered() { Runners.Done(std::move(Pipe), Output.Size()); }
    } registered{Runners, pipe, output};
    Runners.Add(pipe.get(), CommandLine);
    if (ARequestInfo.ContentLength > 0) {
        if (ARequestInfo.BodyFile)  // a body too large for memory
            pipe->WriteInputFile(ARequestInfo.BodyFile->Handle());
        else
            pipe->WriteInput(ARequestInfo.Body);
    }
    pipe->ReadOutput(output);
    return pipe->Cut();
}

// The folder part of a path, without its closing separator.
std::string FolderOf(const std::string &path)
{
    size_t at = FindLastOf(path, "\\/");
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

// The program a command template starts: its quoted first word, else the
// longest run of its words that names a file, else its first word.
std::string TemplateProgram(const std::string &tmpl)
{
    if (!tmpl.empty() && tmpl[0] == '"') {
        size_t end = tmpl.find('"', 1);
        return tmpl.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    std::vector<size_t> ends;
    for (size_t i = 0; i < tmpl.size(); ++i)
        if (tmpl[i] == ' ')
            ends.push_back(i);
    ends.push_back(tmpl.size());
    for (auto it = ends.rbegin(); it != ends.rend(); ++it)
        if (FileExists(tmpl.substr(0, *it)))
            return tmpl.substr(0, *it);
    return tmpl.substr(0, ends.front());
}

// The folder part that UrlDirPart gives, where that is a real folder. A
// dotted folder never belongs to it, so in a program folder such as
// D:\web.server it names no folder at all: then the program's own folder.
std::string WorkingFolder(const std::string &urlDirPart, const std::string &program)
{
    if (DirectoryExists(urlDirPart))
        return urlDirPart;
    return FolderOf(program);
}

// The answer to a run that was cut short or had no place: no part of its
// output, the fixed headers.
void AnswerCut(http::Response &AResponseInfo)
{
    AResponseInfo.ResponseNo = 503;
    AResponseInfo.CustomHeaders.clear();
    AResponseInfo.ContentText.clear();
    AResponseInfo.Stream.reset();
    AResponseInfo.Location.clear();
}

// The status text as a decimal number: leading blanks and a sign, then
// digits only. Anything else ("$19", "0x1") is no number.
int StatusCode(const std::string &text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    int value = 0;
    size_t digits = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');  // three characters at most
    if (i == digits || i != text.size())
        throw EConvertError(FormatMessage1("'%s' is not a valid integer value", text));
    return negative ? -value : value;
}

// A large body, sent straight from the output that holds it.
class TOutputStream : public http::ContentStream {
public:
    explicit TOutputStream(std::string text) : FText(std::move(text)) {}
    int64_t Size() const override { return static_cast<int64_t>(FText.size()); }
    size_t Read(char *buffer, size_t count) override
    {
        size_t n = std::min(count, FText.size() - FAt);
        memcpy(buffer, FText.data() + FAt, n);
        FAt += n;
        return n;
    }
    const char *Data() const override { return FText.data(); }

private:
    std::string FText;
    size_t FAt = 0;
};

// From this size on a body goes out as a stream: the answer is then not
// copied once more behind its head.
const size_t LargeBody = 256 * 1024;

// Where the head of an output ends: behind its first blank line, a line
// that ends with LF and holds nothing but CR before it (so CR LF, LF alone,
// and the CR CR LF of a text-mode standard output all end one). Gives the
// head's length (its last line's end included) and the body's start; false
// when the output has no blank line.
bool FindHeadEnd(const std::string &output, size_t &headSize, size_t &bodyStart)
{
    size_t line = 0;
    while (line < output.size()) {
        size_t lf = output.find('\n', line);
        if (lf == std::string::npos)
            return false;
        if (output.find_first_not_of('\r', line) == lf) {
            headSize = line;
            bodyStart = lf + 1;
            return true;
        }
        line = lf + 1;
    }
    return false;
}

// The server alone frames the answer: a script's own lines of these names
// would stand beside the server's and tell the client another length.
bool IsFramingLine(const std::string &line)
{
    size_t colon = line.find(':');
    std::string name = Trim(colon == std::string::npos ? line : line.substr(0, colon));
    return SameText(name, "Content-Length") || SameText(name, "Transfer-Encoding") ||
           SameText(name, "Connection");
}

// Output to status, header lines and body; the output itself becomes the
// body (it may be large: it is not copied).
void AnswerFromOutput(std::string &output, http::Response &AResponseInfo)
{
    if (output.empty())
        return;  // as the handler left it
    std::string head;
    size_t headSize, bodyStart;
    if (FindHeadEnd(output, headSize, bodyStart)) {
        head = output.substr(0, headSize);
        output.erase(0, bodyStart);
        for (const std::string &line : HeadLines(head))
            if (!IsFramingLine(line))
                AResponseInfo.CustomHeaders.push_back(line);
    }
    if (output.size() >= LargeBody)
        AResponseInfo.Stream.reset(new TOutputStream(std::move(output)));
    else
        AResponseInfo.ContentText = std::move(output);
    size_t status = head.find("Status:");
    if (status != std::string::npos) {
        // The three characters behind "Status:" and one more (normally the blank).
        std::string code = status + 8 < head.size() ? head.substr(status + 8, 3) : std::string();
        AResponseInfo.ResponseNo = StatusCode(code);
    }
    AResponseInfo.ContentType = HeaderValue(AResponseInfo.CustomHeaders, "Content-Type");
    AResponseInfo.Location = HeaderValue(AResponseInfo.CustomHeaders, "location");
    // A redirect that names no status is one the browser follows.
    if (status == std::string::npos && !AResponseInfo.Location.empty())
        AResponseInfo.ResponseNo = 302;
}

// The answer to an output: AnswerFromOutput on its first part, the one in
// memory. Where the output went on into the temporary file, which holds all
// of it, the body is sent from the file alone: it begins where the body of
// the first part begins, and nothing of it stays in memory.
void AnswerFromRun(TCgiOutput &output, http::Response &AResponseInfo)
{
    const int64_t first = static_cast<int64_t>(output.Memory.size());
    AnswerFromOutput(output.Memory, AResponseInfo);
    if (!output.File)
        return;
    int64_t body = AResponseInfo.Stream ? AResponseInfo.Stream->Size()
                                        : static_cast<int64_t>(AResponseInfo.ContentText.size());
    AResponseInfo.ContentText.clear();
    AResponseInfo.Stream.reset(
        new TSpoolStream(output.File, first - body, std::move(output.Charge)));
}

} // namespace

bool Tfrmmain::FindCgiCommand(const std::string &Ext, const TSettingsSnapshot &Snapshot,
                              std::string &CommandTemplate)
{
    for (const TScriptExtRow &row : Snapshot.ScriptExts)
        if (LowerCase(Trim(row.Ext)) == LowerCase(Ext)) {
            AppPath(row.Command, CommandTemplate);
            return true;
        }
    return false;
}

void Tfrmmain::ServeCgi(http::Context &AContext, http::Request &ARequestInfo,
                        http::Response &AResponseInfo, const TCgiVariables &CgiVariables,
                        const TSettingsSnapshot &Snapshot, const std::string &Program)
{
    (void)Snapshot;
    // The path comes from the URL: named as the program and quoted on the
    // command line, so exactly this file runs, blanks or not. The working
    // folder is the one the unquoted path gives, where that is a folder.
    std::string full, folder;
    AppPath(Program, full);
    UrlDirPart(full, folder);
    folder = WorkingFolder(folder, Program);
    TCgiOutput output(AContext);
    if (RunCgi(*this, AContext, ARequestInfo, CgiVariables, "\"" + Program + "\"", Program,
               folder, output))
        AnswerCut(AResponseInfo);
    else
        AnswerFromRun(output, AResponseInfo);
}

void Tfrmmain::ServeCgi(http::Context &AContext, http::Request &ARequestInfo,
                        http::Response &AResponseInfo, const TCgiVariables &CgiVariables,
                        const TSettingsSnapshot &Snapshot, const std::string &Script,
                        const std::string &CommandTemplate)
{
    (void)Snapshot;
    std::string commandLine = FormatCommand(CommandTemplate, Script);  // throws before any start
    std::string folder;
    UrlDirPart(CommandTemplate, folder);
    folder = WorkingFolder(folder, TemplateProgram(CommandTemplate));
    TCgiOutput output(AContext);
    if (RunCgi(*this, AContext, ARequestInfo, CgiVariables, commandLine, "", folder, output))
        AnswerCut(AResponseInfo);
    else
        AnswerFromRun(output, AResponseInfo);
}
