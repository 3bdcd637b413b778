/*
 * Builds the default-document window: a title label over a memo that fills the rest of the window,
 * prefilled with four file names, one per line. Every edit of the memo republishes the settings
 * snapshot, whose default-file list is taken from the memo's lines for as long as this window
 * exists.
 */
#include "webserver/fmDefaultFile.h"

#include "webserver/fmVirtualPath.h"

using namespace ui;

TfrmDftFile *frmDftFile = nullptr;

TfrmDftFile::TfrmDftFile(TComponent *owner) : TForm(owner)
{
    Name = "frmDftFile";
    SetCaption("设置默认文件");
    SetBounds(0, 0, 332, 293);
    Position = poScreenCenter;
    CloseOnEscape = true;
    Font().SetName("MS Sans Serif");
    Font().SetHeight(-14);

    lbl1 = new TLabel(this);
    lbl1->Name = "lbl1";
    lbl1->SetParent(this);
    lbl1->SetBounds(0, 0, 316, 25);
    lbl1->SetAlign(alTop);
    lbl1->Alignment = taCenter;
    lbl1->Font().SetHeight(-20);
    lbl1->SetCaption("每一行写一个默认文件名称");

    mmo1 = new TMemo(this);
    mmo1->Name = "mmo1";
    mmo1->SetParent(this);
    mmo1->SetAlign(alClient);
    // One file name a line: a long name scrolls instead of being wrapped.
    mmo1->WordWrap = false;
    mmo1->Font().SetHeight(-20);
    mmo1->Lines().SetText("index.php\r\nindex.asp\r\nindex.html\r\nindex.htm\r\n");
    mmo1->OnChange = [](TObject *) { PublishSettingsSnapshot(); };

    Loaded();
}

TfrmDftFile::~TfrmDftFile()
{
    // Cleared only while the global still refers to this window; after that, publishing keeps the
    // current snapshot's default-file list.
    if (frmDftFile == this) frmDftFile = nullptr;
}
