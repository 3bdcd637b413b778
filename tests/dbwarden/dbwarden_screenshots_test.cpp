// Saves a screenshot of DbWarden's window under build/screenshots, captured
// from the window itself.
#include <gtest/gtest.h>
#include <windows.h>

#include "dbwarden/fmmain.h"
#include "support/Screenshots.h"
#include "ui/Forms.h"

TEST(DbWardenScreenshots, MainWindow)
{
    ui::Application->Initialize();
    auto *form = new Tfrmmain(ui::Application);
    form->Show();
    ui::Application->ProcessMessages();
    TShot shot = CaptureWindow(form->Handle());
    EXPECT_TRUE(SaveShot(shot, "DbWarden"));
    // The window's own colour, the white of its edits and the black of its texts.
    EXPECT_GT(shot.Count(ui::ColorToRGB(form->Color())), shot.Width * shot.Height / 4);
    EXPECT_GT(shot.Count(RGB(255, 255, 255)), 500);
    EXPECT_GT(shot.Dark(), 100);
    delete form;
    DeleteFileA((BinFolder() + "dbwarden_screenshots_test.exe.stat").c_str());
}
