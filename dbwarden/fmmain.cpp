#include "dbwarden/fmmain.h"

#include <windows.h>

#include <cstring>
#include <memory>

#include "core/TovPipe.h"
#include "core/TvMath.h"
#include "rtl/SysUtils.h"

using namespace ui;

Tfrmmain *frmmain = nullptr;

const char *const DbServiceName = "MySQL5_qz";

namespace {

const char *const ResetBatch = "resetpass.bat";
const char *const MsgRestartService = "修改完成之后请重新启动MySQL服务！";
const char *const MsgHostCommand = "执行宿主命令：";
const char *const MsgBadFolder = "MySQL路径中含有不能用在命令行中的字符（双引号或控制字符），命令没有执行。";
const char *const MsgBadResetFolder =
    "MySQL路径中含有不能传给resetpass.bat的字符（\" % ! 或控制字符），密码没有修改。";
const char *const MsgBadPassword =
    "新密码中含有不能传给resetpass.bat的字符（中间的空格 , ; = \" % ! & | < > ^ 或控制字符），密码没有修改。";
const char *const PasswordMask = "******";

// Visits the characters of system code page text; f gets the first byte of
// each character and whether it is a double-byte one.
template <class F>
void ForEachChar(const std::string &s, F f)
{
    for (size_t i = 0; i < s.size(); ++i) {
        bool dbcs = NextCharIndex(s, i) == i + 2;
        f((unsigned char)s[i], dbcs);
        if (dbcs) ++i;
    }
}

bool HasControlChar(const std::string &s)
{
    bool found = false;
    ForEachChar(s, [&](unsigned char c, bool dbcs) { found |= !dbcs && (c < 32 || c == 127); });
    return found;
}

// True when s holds one of the single-byte characters of set.
bool HasAnyOf(const std::string &s, const char *set)
{
    bool found = false;
    ForEachChar(s, [&](unsigned char c, bool dbcs) {
        if (!dbcs && c && strchr(set, c)) found = true;
    });
    return found;
}

// Characters that cmd.exe acts on inside a batch line even in quotes, or that
// quoting cannot pass: expansions, the quote itself.
const char *const CmdUnquotable = "\"%!";
// Characters that split an argument of a batch or that cmd.exe acts on outside quotes.
const char *const CmdSpecial = " ,;=&|<>^()";
// Of those, the ones that matter in an argument that is not first on the line.
const char *const CmdArgSpecial = " ,;=&|<>^";

// The folder text as one argument of the batch line: unchanged when it needs
// no quotes, quoted when it holds a blank or a character cmd.exe acts on;
// false when it cannot be passed safely.
bool BatchFolderArg(const std::string &folder, std::string &arg)
{
    if (HasControlChar(folder) || HasAnyOf(folder, CmdUnquotable)) return false;
    arg = HasAnyOf(Trim(folder), CmdSpecial) ? "\"" + folder + "\"" : folder;
    return true;
}

// A password reaches the batch as typed; blanks may stand around it, but
// nothing in it may split it or make cmd.exe do something else.
bool BatchPasswordOk(const std::string &password)
{
    return !HasControlChar(password) && !HasAnyOf(password, CmdUnquotable) &&
           !HasAnyOf(Trim(password), CmdArgSpecial);
}

// The batch's report up to its first empty line; empty without one.
std::string FirstParagraph(const std::string &output)
{
    size_t p = output.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : output.substr(0, p);
}

// A character that cannot stand inside a value of a report: blanks and
// control characters, quotes, brackets, "=", ":", ",", ";", and any
// double-byte character. pos == s.size() (the end) counts as one.
bool IsValueSeparator(const std::string &s, size_t pos)
{
    if (pos >= s.size()) return true;
    unsigned char c = (unsigned char)s[pos];
    if (NextCharIndex(s, pos) == pos + 2) return true;
    return c <= ' ' || c == 127 || strchr("\"'`=:,;()[]{}<>", c);
}

// The password masked where it stands as a whole value in the report: its
// neighbours are separators, or it is followed by ".", "!" or "?" that ends a
// sentence. Inside a longer word or number ("5.1.50" for "1") it stays.
std::string MaskPassword(const std::string &report, const std::string &password)
{
    if (password.empty()) return report;
    std::string out;
    bool afterSeparator = true;  // the start of the text
    size_t i = 0;
    while (i < report.size()) {
        size_t end = i + password.size();
        if (afterSeparator && report.compare(i, password.size(), password) == 0) {
            bool sentenceEnd = end < report.size() && strchr(".!?", report[end]) && IsValueSeparator(report, end + 1);
            if (IsValueSeparator(report, end) || sentenceEnd) {
                out += PasswordMask;
                i = end;
                afterSeparator = false;
                continue;
            }
        }
        size_t n = NextCharIndex(report, i) - i;
        afterSeparator = IsValueSeparator(report, i);
        out.append(report, i, n);
        i += n;
    }
    return out;
}

// The folder of the program file, with its closing "\".
std::string ProgramFolder()
{
    std::string folder;
    AppPath("", folder);
    return folder;
}

}  // namespace

std::string DefaultRootPassword()
{
    char buf[256];
    int n = LoadStringA(GetModuleHandleA(nullptr), IDS_DEFAULTROOTPASSWORD, buf, sizeof buf);
    return n > 0 ? std::string(buf, n) : std::string();
}

void WriteStdOutLine(const std::string &text)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD type = (out && out != INVALID_HANDLE_VALUE) ? GetFileType(out) : FILE_TYPE_UNKNOWN;
    if (type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE && type != FILE_TYPE_DISK) throw EInOutError(105);
    std::string line = text + "\r\n";
    const char *p = line.data();
    size_t left = line.size();
    while (left > 0) {
        DWORD done = 0;
        if (!WriteFile(out, p, (DWORD)left, &done, nullptr)) throw EInOutError((int)GetLastError());
        p += done;
        left -= done;
    }
}

Tfrmmain::Tfrmmain(TComponent *AOwner) : TForm(AOwner)
{
    Name = "frmmain";
    SetCaption("DbWarden Config");
    SetBounds(0, 0, 438, 502);
    Position = poScreenCenter;
    Font().SetName("MS Sans Serif");
    Font().SetHeight(-13);
    PixelsPerInch = 120;

    std::string password = DefaultRootPassword();

    lbl1 = new TLabel(this);
    lbl1->Name = "lbl1";
    lbl1->SetParent(this);
    lbl1->SetBounds(176, 48, 81, 16);
    lbl1->SetCaption("新密码");

    lbl2 = new TLabel(this);
    lbl2->Name = "lbl2";
    lbl2->SetParent(this);
    lbl2->SetBounds(8, 16, 89, 16);
    lbl2->SetCaption("MySQL路径");

    lbl3 = new TLabel(this);
    lbl3->Name = "lbl3";
    lbl3->SetParent(this);
    lbl3->SetBounds(8, 48, 84, 16);
    lbl3->AutoSize = true;
    lbl3->SetCaption("上次设置的密码");

    // Windowed controls in their tab order.
    btn1 = new TButton(this);
    btn1->Name = "btn1";
    btn1->SetParent(this);
    btn1->SetBounds(312, 192, 89, 33);
    btn1->SetCaption("配置web");
    btn1->OnClick = [this](TObject *s) { btn1Click(s); };

    txtpasswd = new TEdit(this);
    txtpasswd->Name = "txtpasswd";
    txtpasswd->PasswordChar = '*';
    txtpasswd->AutoSelect = true;  // what is typed replaces the hidden text
    txtpasswd->SetParent(this);
    txtpasswd->SetBounds(232, 48, 73, 24);
    txtpasswd->SetText(password);

    btnChagePasswd = new TButton(this);
    btnChagePasswd->Name = "btnChagePasswd";
    btnChagePasswd->SetParent(this);
    btnChagePasswd->SetBounds(312, 48, 73, 25);
    btnChagePasswd->SetCaption("修改");
    btnChagePasswd->OnClick = [this](TObject *s) { btnChagePasswdClick(s); };

    btnSQLDir = new TButton(this);
    btnSQLDir->Name = "btnSQLDir";
    btnSQLDir->SetParent(this);
    btnSQLDir->SetBounds(312, 16, 75, 25);
    btnSQLDir->SetCaption("...");
    btnSQLDir->OnClick = [this](TObject *s) { btnSQLDirClick(s); };

    txtSQLDir = new TEdit(this);
    txtSQLDir->Name = "txtSQLDir";
    txtSQLDir->SetParent(this);
    txtSQLDir->SetBounds(88, 16, 219, 24);
    txtSQLDir->SetText("MySQL-5.1.50");

    struct {
        TBitBtn *&button;
        const char *name;
        int left, top;
        const char *caption;
        void (Tfrmmain::*handler)(TObject *);
    } bitButtons[] = {
        {btnStart, "btnStart", 48, 88, "启动", &Tfrmmain::btnStartClick},
        {btnStop, "btnStop", 184, 88, "停止", &Tfrmmain::btnStopClick},
        {btnInstall, "btnInstall", 48, 136, "安装", &Tfrmmain::btnInstallClick},
        {btnUninstall, "btnUninstall", 184, 136, "卸载", &Tfrmmain::btnUninstallClick},
    };
    for (auto &b : bitButtons) {
        b.button = new TBitBtn(this);
        b.button->Name = b.name;
        b.button->SetParent(this);
        b.button->SetBounds(b.left, b.top, 97, 41);
        b.button->SetCaption(b.caption);
        auto handler = b.handler;
        b.button->OnClick = [this, handler](TObject *s) { (this->*handler)(s); };
    }

    txtVPath = new TEdit(this);
    txtVPath->Name = "txtVPath";
    txtVPath->SetParent(this);
    txtVPath->SetBounds(16, 200, 289, 24);
    txtVPath->SetText("addVPath,phpadmin,plugin/phpmyadmin");

    txtOldPasswd = new TEdit(this);
    txtOldPasswd->Name = "txtOldPasswd";
    txtOldPasswd->SetReadOnly(true);
    txtOldPasswd->SetParent(this);
    txtOldPasswd->SetBounds(88, 48, 73, 24);
    txtOldPasswd->SetText(password);

    mmo1 = new TMemo(this);
    mmo1->Name = "mmo1";
    mmo1->ScrollBars = ssBoth;
    mmo1->SetParent(this);
    mmo1->SetBounds(0, 226, 420, 231);
    mmo1->SetAlign(alBottom);

    drdlgbx1 = new TDirDialogBox(this);
    drdlgbx1->Name = "drdlgbx1";
    drdlgbx1->SetRoot("桌面");

    gsts1 = new TGUIStatus(this);
    gsts1->Name = "gsts1";

    OnCreate = [this](TObject *s) { FormCreate(s); };
    OnClose = [this](TObject *s, TCloseAction &a) { FormClose(s, a); };
    // An error while the window is created is reported; the window still comes up.
    try {
        Loaded();
    } catch (const std::exception &e) {
        Application->HandleException(e);
    }
}

Tfrmmain::~Tfrmmain()
{
    if (frmmain == this) frmmain = nullptr;
}

void Tfrmmain::FormCreate(TObject *)
{
    gsts1->AddControl(txtpasswd, {gtNoTxt});
    gsts1->AddControl(txtSQLDir, {});
    gsts1->AddControl(txtVPath, {});
    gsts1->AddControl(txtOldPasswd, {gtNoTxt});
    gsts1->LoadStatus("");
}

void Tfrmmain::FormClose(TObject *, TCloseAction &)
{
    // A state file that cannot be written is reported; the window closes all
    // the same, or the program (and a host waiting for it) could never end.
    try {
        gsts1->SaveStatus("");
    } catch (const std::exception &e) {
        Application->HandleException(e);
    }
}

void Tfrmmain::btnSQLDirClick(TObject *)
{
    if (drdlgbx1->Execute()) txtSQLDir->SetText(drdlgbx1->Path());
}

void Tfrmmain::RunCommand(const std::string &LogLine, const std::string &CmdLine, const std::string &WorkDir)
{
    std::unique_ptr<TTovPipe> pipe(new TTovPipe(nullptr));
    mmo1->Lines().Add(LogLine);
    pipe->RunProcess(CmdLine, false, "", WorkDir);
    std::string output;
    pipe->ReadOutput(output);
    mmo1->Lines().Add(output);
}

void Tfrmmain::btnStartClick(TObject *)
{
    RunCommand("net start ...", std::string("net start ") + DbServiceName, "");
}

void Tfrmmain::btnStopClick(TObject *)
{
    RunCommand("net stop ...", std::string("net stop ") + DbServiceName, "");
}

void Tfrmmain::RunMysqld(const std::string &LogLine, const std::string &Verb)
{
    std::string folder = txtSQLDir->Text();
    if (HasControlChar(folder) || HasAnyOf(folder, "\"")) {
        mmo1->Lines().Add(LogLine);
        mmo1->Lines().Add(MsgBadFolder);
        return;
    }
    std::string program;
    AppPath(folder, program);
    program += "\\bin\\mysqld";
    std::string args = " " + Verb + " " + DbServiceName;
    if (!HasAnyOf(program, " ")) {
        RunCommand(LogLine, program + args, "");
        return;
    }
    // A program path with a blank goes in quotes, so that no shorter path is
    // taken for the program; it runs where the unquoted line would have.
    std::string full, workDir;
    AppPath(program + args, full);
    UrlDirPart(full, workDir);
    RunCommand(LogLine, "\"" + program + "\"" + args, workDir.empty() ? "." : workDir);
}

void Tfrmmain::btnInstallClick(TObject *)
{
    RunMysqld("--install ...", "--install");
}

void Tfrmmain::btnUninstallClick(TObject *)
{
    RunMysqld("--remove ...", "--remove");
}

void Tfrmmain::btnChagePasswdClick(TObject *)
{
    std::unique_ptr<TTovPipe> pipe(new TTovPipe(nullptr));
    mmo1->Lines().Add("reset passwd ...");
    std::string password = txtpasswd->Text();
    std::string folderArg;
    if (!BatchFolderArg(txtSQLDir->Text(), folderArg)) {
        mmo1->Lines().Add(MsgBadResetFolder);
        return;
    }
    if (!BatchPasswordOk(password)) {
        mmo1->Lines().Add(MsgBadPassword);
        return;
    }
    // The batch and a relative database folder lie beside the program, also
    // when the folder text is absolute.
    std::string cmdLine = std::string(ResetBatch) + " " + folderArg + " " + password;
    pipe->RunProcess(cmdLine, false, "", ProgramFolder());
    std::string output;
    pipe->ReadOutput(output);
    // The batch may repeat the password in its report: the log never shows it.
    std::string report = FirstParagraph(output);
    std::string set = Trim(password);
    report = MaskPassword(report, set);
    mmo1->Lines().Add(report);
    mmo1->Lines().Add(MsgRestartService);
    pipe.reset();
    txtOldPasswd->SetText(set);
    txtpasswd->SetText("");
}

void Tfrmmain::btn1Click(TObject *)
{
    std::string line = txtVPath->Text();
    mmo1->Lines().Add(MsgHostCommand + line);
    WriteStdOutLine(line);
}
