// The main window's design and its handlers: initialisation, server start and
// stop, the service buttons and the menus.
#include "webserver/fmmain.h"

#include <windows.h>

#include <cmath>
#include <cstdio>

#include "core/TvMath.h"
#include "rtl/SysUtils.h"
#include "svc/Service.h"
#include "webserver/ExePluginSys.h"
#include "webserver/TovNTService.h"
#include "webserver/TovSplash.h"
#include "webserver/fmDefaultFile.h"
#include "webserver/fmExtend.h"
#include "webserver/fmVirtualPath.h"
#include "webserver/fmmain_com.h"

using namespace ui;

Tfrmmain *frmmain = nullptr;

const char *const PortInUseMessage =
    "服务已经运行或端口被占用，请先到服务管理器中停止服务或更换端口！";
const char *const ProductDomain = "www.orvelle.net";

namespace {

const char *const HomePage = "http://www.orvelle.net/";
const char *const ContactText = "联系作者: support@orvelle.net";
const char *const ProductLine = "Orvelle网站服务器 TovWebServer/1.3";
const char *const MonthList =
    "Jan=1,Feb=2,Mar=3,Apr=4,May=5,Jun=6,Jul=7,Aug=8,Sep=9,Oct=10,Nov=11,Dec=12";

// The service identity, set before the program's entry runs.
struct TIdentityInit {
    TIdentityInit() { TTovNTService::InitService("Orvelle网站服务器", "TovHttpSvr"); }
} IdentityInit;

// The first parameter marks an install or uninstall run: "install" found at
// its second character or later.
bool FirstParamMarksInstall()
{
    // An install or uninstall run is recognised by where "install" sits in the lowered first
    // parameter: "-install" finds it at 1 and "-uninstall" at 3, both true, while a bare "install"
    // finds it at 0 and gives false, as does a run with no parameter.
    if (__argc < 2 || !__argv[1])
        return false;
    size_t at = LowerCase(__argv[1]).find("install");
    return at != std::string::npos && at >= 1;
}

// A service run has nobody to answer a box: it writes to the event log.
void Report(const std::string &text, UINT flags)
{
    // In a service run with neither an INSTALL nor an UNINSTALL switch, the text goes to the event
    // log: as an error when the flags carry MB_ICONERROR, otherwise as a warning. Everywhere else
    // it is shown in a message box titled with the application title.
    svc::ServiceApplication *app = svc::ServiceApplication::Instance();
    if (app && !svc::FindCmdLineSwitch("INSTALL") && !svc::FindCmdLineSwitch("UNINSTALL")) {
        app->LogMessage(text, (flags & MB_ICONERROR) ? EVENTLOG_ERROR_TYPE : EVENTLOG_WARNING_TYPE);
        return;
    }
    Application->MessageBox(text, Application->Title, flags);
}

std::string ProgramFile()
{
    // The buffer holds twice MAX_PATH, and only the n characters the call reports are kept.
    char buf[MAX_PATH * 2];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    return std::string(buf, n);
}

// The general number format: up to 15 significant digits, the locale's
// decimal separator.
std::string FloatToStr(double v)
{
    // The fifteen significant digits come from %.15g, so 0.25 prints as "0.25". On a locale whose
    // decimal separator is "," that becomes "0,25".
    char buf[64];
    snprintf(buf, sizeof buf, "%.15g", v);
    std::string s = buf;
    char sep[8] = {};
    // Only the first '.' is replaced. A failed locale query or an empty separator leaves the dot
    // as it is.
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, sep, sizeof sep) > 0 && sep[0]) {
        size_t dot = s.find('.');
        if (dot != std::string::npos)
            s.replace(dot, 1, sep);
    }
    return s;
}

void ShowSettingsWindow(TForm *form)
{
    if (form)
        form->Show();  // brings an open window forward
}

// Sets name, parent and bounds in that order, and returns the control so that a designer line can
// create and place it in one statement.
template <class T>
T *Place(T *control, TWinControl *parent, const char *name, int left, int top, int width,
         int height)
{
    control->Name = name;
    control->SetParent(parent);
    control->SetBounds(left, top, width, height);
    return control;
}

// The item is owned by the given component for its lifetime and is appended after the parent's
// existing items.
TMenuItem *Item(TComponent *owner, TMenuItem *parent, const char *name, const char *caption)
{
    auto *item = new TMenuItem(owner);
    item->Name = name;
    item->SetCaption(caption);
    parent->Add(item);
    return item;
}

}  // namespace

// Builds the whole window in code, then wires each control and menu item to its handler. Loaded()
// runs last, once every component exists.
Tfrmmain::Tfrmmain(TComponent *Owner) : TForm(Owner)
{
    Name = "frmmain";
    SetCaption(std::string("Orvelle网站服务器 ") + ProductDomain);
    SetBounds(0, 0, 463, 261);
    Position = poScreenCenter;
    Font().SetName("MS Sans Serif");
    Font().SetHeight(-14);

    lbl1 = Place(new TLabel(this), this, "lbl1", 20, 20, 129, 16);
    lbl1->SetCaption("端口");
    txtport = Place(new TEdit(this), this, "txtport", 69, 12, 90, 24);
    txtport->SetText("80");
    btstart = Place(new TButton(this), this, "btstart", 177, 10, 93, 31);
    btstart->SetCaption("启动");
    btstart->Default = true;  // Enter in the port field starts the server
    btnstop = Place(new TButton(this), this, "btnstop", 276, 10, 92, 31);
    btnstop->SetCaption("停止");
    btn1 = Place(new TButton(this), this, "btn1", 256, 49, 92, 31);
    btn1->SetCaption("test");
    chkAutoStart = Place(new TCheckBox(this), this, "chkAutoStart", 20, 49, 119, 21);
    chkAutoStart->SetCaption("自动启动");
    chkAutoStart->SetChecked(true);
    btnInstall = Place(new TButton(this), this, "btnInstall", 79, 89, 99, 30);
    btnInstall->SetCaption("安装成服务");
    btnUninstall = Place(new TButton(this), this, "btnUninstall", 236, 89, 93, 30);
    btnUninstall->SetCaption("删除服务");
    stat1 = new TStatusBar(this);
    stat1->Name = "stat1";
    stat1->SetParent(this);
    stat1->SetHeight(19);
    stat1->SetAlign(alBottom);
    stat1->AddPanel(ProductLine, 50);

    GUIStatus1 = new TGUIStatus(this);
    GUIStatus1->Name = "GUIStatus1";
    TovNTService1 = new TTovNTService(this);
    TovNTService1->Name = "TovNTService1";

    mm1 = new TMainMenu(this);
    mm1->Name = "mm1";
    // N8 receives only the interface item and the "-" item here. The plugin system appends further
    // items to it in FormCreate.
    N1 = Item(this, mm1->Items(), "N1", "设置");
    N3 = Item(this, N1, "N3", "虚拟路径");
    php1 = Item(this, N1, "php1", "脚本扩展");
    N7 = Item(this, N1, "N7", "默认文件");
    N8 = Item(this, mm1->Items(), "N8", "插件");
    N9 = Item(this, N8, "N9", "插件接口");
    N10 = Item(this, N8, "N10", "-");
    N2 = Item(this, mm1->Items(), "N2", "帮助");
    N4 = Item(this, N2, "N4", "在线");
    N5 = Item(this, N2, "N5", "关于");
    N6 = Item(this, N2, "N6", "联系作者");
    SetMenu(mm1);

    tvsplsh1 = new TTovSplash(this);
    tvsplsh1->Name = "tvsplsh1";
    LoadMainSplashDesign(*tvsplsh1);

    // Each lambda captures this, so the handlers must not outlive the form.
    btstart->OnClick = [this](TObject *s) { btstartClick(s); };
    btnstop->OnClick = [this](TObject *s) { btnstopClick(s); };
    btn1->OnClick = [this](TObject *s) { btn1Click(s); };
    btnInstall->OnClick = [this](TObject *s) { btnInstallClick(s); };
    btnUninstall->OnClick = [this](TObject *s) { btnUninstallClick(s); };
    N3->OnClick = [this](TObject *s) { N3Click(s); };
    php1->OnClick = [this](TObject *s) { php1Click(s); };
    N7->OnClick = [this](TObject *s) { N7Click(s); };
    N4->OnClick = [this](TObject *s) { N4Click(s); };
    N5->OnClick = [this](TObject *s) { N5Click(s); };
    N6->OnClick = [this](TObject *s) { N6Click(s); };
    N9->OnClick = [this](TObject *s) { N9Click(s); };
    BindHandler();
    OnCreate = [this](TObject *s) { FormCreate(s); };
    OnClose = [this](TObject *s, TCloseAction &a) { FormClose(s, a); };
    Loaded();
}

void Tfrmmain::FormCreate(TObject *)
{
    // The grids, the memo, the port field and the checkbox are registered with GUIStatus1 before
    // LoadStatus. Only registered controls get their saved values back, so the order matters.
    tvsplsh1->ShowSplash();
    frmVPath = new TfrmVPath(Application);
    GUIStatus1->AddControl(frmVPath->tovgrid1, {});
    frmDftFile = new TfrmDftFile(Application);
    GUIStatus1->AddControl(frmDftFile->mmo1, {});
    frmExtend = new TfrmExtend(Application);
    GUIStatus1->AddControl(frmExtend->tovgrid1, {});
    GUIStatus1->AddControl(txtport, {});
    GUIStatus1->AddControl(chkAutoStart, {});
    try {
        // A failed load is reported but does not stop start-up. The controls then keep their
        // design values, such as port 80 and auto-start checked.
        GUIStatus1->LoadStatus("");
    } catch (const std::exception &e) {
        Report(e.what(), MB_OK | MB_ICONERROR);
    }
    // Published after the load, so the snapshot reflects the restored settings rather than the
    // design defaults.
    PublishSettingsSnapshot();

    std::string folder;
    AppPath("", folder);
    FDocRoot = folder + "wwwroot";
    ForceDirs(folder + "cgi");
    ForceDirs("c:\\tmp");
    std::string plugin;
    AppPath("plugin", plugin);
    ForceDirs(plugin);

    FExePluginSys = new TExePluginSys(this);
    FExePluginSys->Setdir("plugin");
    FExePluginSys->SetMenu(N8);  // after dir: this builds the items
    FExePluginSys->SetOnPluginStrRead(
        [](TObject *s, const std::string &a) { Tfrmmain::ExePluginStrRead(s, a); });

    // Runs after frmExtend exists and its grid has been loaded, because its ".asp" row names the
    // folder of the libraries.
    RegisterAspComServers();

    // Each comma-separated entry is a name=value pair, for example "Mar=3".
    FMonths.SetCommaText(MonthList);
    // Tested after LoadStatus, so the saved checkbox state decides whether the server starts by
    // itself.
    if (chkAutoStart->Checked())
        btstartClick(this);
}

void Tfrmmain::FormClose(TObject *, TCloseAction &)
{
    // The server is stopped before the settings are saved and before the plugin system is deleted.
    StopServer();
    if (btstart)
        btstart->SetEnabled(true);
    try {
        GUIStatus1->SaveStatus("");
    } catch (const std::exception &e) {
        Report(e.what(), MB_OK | MB_ICONERROR);
    }
    // Cleared after deletion, so that a later close does not delete the plugin system twice.
    delete FExePluginSys;
    FExePluginSys = nullptr;
}

void Tfrmmain::btstartClick(TObject *)
{
    bool ok = false;
    int32_t port = 0;
    // A port outside 1-65535 is refused like a text that is no number (0
    // would bind a port of the system's choice).
    if (TryStrToInt(txtport->Text(), port) && port >= 1 && port <= 65535) {
        idhtpsrvr1.Bindings[0].Port = port;
        ok = true;
    }
    // Runs whether or not the port text was accepted.
    WriteStartupCgiVariables();
    if (ok) {
        try {
            // A port already in use surfaces as an exception from SetActive. The start button is
            // disabled only when activation succeeded.
            idhtpsrvr1.SetActive(true);
            btstart->SetEnabled(false);
        } catch (const std::exception &) {
            ok = false;
        }
    }
    // An install or uninstall run stays silent here. Any other failure reports the message, in a
    // box or in the event log as Report decides.
    if (!ok && !FirstParamMarksInstall())
        Report(PortInUseMessage, MB_OK);
}

void Tfrmmain::btnstopClick(TObject *)
{
    StopServer();
    btstart->SetEnabled(true);
}

void Tfrmmain::btnInstallClick(TObject *)
{
    // The program starts itself again with "-install", quoted so that a path with blanks stays one
    // argument, and waits for that run to end.
    RunAndWait("\"" + ProgramFile() + "\" -install");
}

void Tfrmmain::btnUninstallClick(TObject *)
{
    RunAndWait("\"" + ProgramFile() + "\" -uninstall");
}

void Tfrmmain::btn1Click(TObject *)
{
    TDateTime now = Now();
    // Now() minus its floor leaves the fraction of the day, so at noon the box shows 0.5.
    Application->MessageBox(FloatToStr(now - std::floor(now)), Application->Title, MB_OK);
}

void Tfrmmain::N3Click(TObject *)
{
    ShowSettingsWindow(frmVPath);
}

void Tfrmmain::php1Click(TObject *)
{
    ShowSettingsWindow(frmExtend);
}

void Tfrmmain::N7Click(TObject *)
{
    ShowSettingsWindow(frmDftFile);
}

void Tfrmmain::N4Click(TObject *)
{
    ShellOpen(HomePage);
}

void Tfrmmain::N5Click(TObject *)
{
    tvsplsh1->ShowAbout();
}

void Tfrmmain::N6Click(TObject *)
{
    Application->MessageBox(ContactText, Application->Title, MB_OK);
}

void Tfrmmain::N9Click(TObject *)
{
    // The text shows a plugin program which lines to print on its standard output to change the
    // settings: adding a virtual path, a default file or a script extension.
    Application->MessageBox(
        "在您的exe中只要执行 printf、cout<<、writeln、print、echo、System.out.println 等语句，"
        "输入类似如下的文本，即可改变母体配置\r\n"
        "addVPath,phpadmin,phpadmin,www.example.com\r\n"
        "addDefFile,default.htm\r\n"
        "addExt,.py,ext/python/python.exe \"%s\" %s",
        Application->Title, MB_OK);
}
