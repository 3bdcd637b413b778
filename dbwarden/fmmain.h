// fmmain: the database control window of DbWarden. It starts, stops, installs
// and removes the database service, resets the root password through
// resetpass.bat, logs every command's output and prints the host command line.
#pragma once
#include <exception>
#include <string>

#include "core/GUIStatus.h"
#include "dbwarden/DirDialogBox.h"
#include "ui/Buttons.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

// The database service that the four service buttons act on.
extern const char *const DbServiceName;

// The setting DefaultRootPassword: the root password both password edits show
// when the window is created. It is the string resource IDS_DEFAULTROOTPASSWORD
// of the running program (DbWarden.rc); empty when the program has none.
constexpr unsigned IDS_DEFAULTROOTPASSWORD = 1;
std::string DefaultRootPassword();

// A failed write to standard output, shown as "I/O error <code>".
class EInOutError : public std::exception {
public:
    explicit EInOutError(int code) : ErrorCode(code), FMessage("I/O error " + std::to_string(code)) {}
    const char *what() const noexcept override { return FMessage.c_str(); }
    int ErrorCode;

private:
    std::string FMessage;
};

// Writes text and CR LF to the program's standard output, taken when the line
// is written. No usable standard output raises EInOutError(105); a failed
// write raises it with the system's error number.
void WriteStdOutLine(const std::string &text);

class Tfrmmain : public ui::TForm {
public:
    explicit Tfrmmain(ui::TComponent *AOwner);
    ~Tfrmmain() override;

    ui::TButton *btn1;
    ui::TLabel *lbl1;
    ui::TEdit *txtpasswd;
    ui::TButton *btnChagePasswd;
    ui::TButton *btnSQLDir;
    ui::TEdit *txtSQLDir;
    ui::TLabel *lbl2;
    TDirDialogBox *drdlgbx1;
    TGUIStatus *gsts1;
    ui::TBitBtn *btnStart;
    ui::TBitBtn *btnStop;
    ui::TBitBtn *btnInstall;
    ui::TBitBtn *btnUninstall;
    ui::TEdit *txtVPath;
    ui::TEdit *txtOldPasswd;
    ui::TLabel *lbl3;
    ui::TMemo *mmo1;

    // Host command: logs txtVPath and writes it as one line to standard output.
    void btn1Click(ui::TObject *Sender);
    // "...": the folder dialog; a chosen folder goes into txtSQLDir.
    void btnSQLDirClick(ui::TObject *Sender);
    // Registers the four edits with gsts1 and loads the state file.
    void FormCreate(ui::TObject *Sender);
    // Saves the state file.
    void FormClose(ui::TObject *Sender, ui::TCloseAction &Action);
    void btnStartClick(ui::TObject *Sender);
    void btnInstallClick(ui::TObject *Sender);
    void btnStopClick(ui::TObject *Sender);
    void btnUninstallClick(ui::TObject *Sender);
    // Password reset through resetpass.bat.
    void btnChagePasswdClick(ui::TObject *Sender);

private:
    // Logs LogLine, runs CmdLine hidden and logs all it wrote.
    void RunCommand(const std::string &LogLine, const std::string &CmdLine, const std::string &WorkDir);
    // The install or remove command of mysqld in the database folder.
    void RunMysqld(const std::string &LogLine, const std::string &Verb);
};

extern Tfrmmain *frmmain;
