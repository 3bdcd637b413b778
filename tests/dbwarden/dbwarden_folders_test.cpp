// DbWarden where users put it: its folder's name holds a blank, a dot and
// Chinese characters, so every path it builds from its own folder does too.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbwarden_drive.h"

using dbw::Field;
using dbw::Lower;

using namespace dbw;

namespace {

// DbWarden.exe in the folder "数据 工具 v1.2" of a fresh folder. Beside that
// folder lies 数据.exe, which an unquoted path of the program's folder starts.
class NamedFolder : public Folder {
public:
    NamedFolder() : FRoot(Dir)
    {
        Dir = FRoot + "\\数据 工具 v1.2";
        CreateDirectoryA(Dir.c_str(), nullptr);
        const std::string exe = Dir + "\\DbWarden.exe";
        MoveFileA(Exe.c_str(), exe.c_str());
        Exe = exe;
        Decoy = FRoot + "\\数据.exe";
        CopyFileA((BinDir() + "\\db_mysqld.exe").c_str(), Decoy.c_str(), FALSE);
    }
    ~NamedFolder() { Dir = FRoot; }  // the whole tree goes
    std::string Decoy;

private:
    std::string FRoot;
};

TEST(DbWardenFolders, MysqldOfAProgramFolderWithABlankIsQuoted)
{
    NamedFolder folder;
    ASSERT_TRUE(Exists(folder.Exe));
    folder.AddMysqld("MySQL-5.1.50");
    const std::string d = folder.Dir;
    struct Case {
        Ctl button;
        const char *log, *verb;
    } cases[] = {{btnInstall, "--install ...", "--install"}, {btnUninstall, "--remove ...", "--remove"}};
    Session run(folder);
    ASSERT_TRUE(run.Started());
    for (const Case &c : cases) {
        run.SetText(mmo1, "");
        run.Click(c.button);
        std::vector<std::string> log = run.Log();
        ASSERT_GE(log.size(), 2u) << run.Text(mmo1);
        EXPECT_EQ(log[0], c.log);
        EXPECT_EQ(Lower(Field(log, "exe")), Lower(d + "\\MySQL-5.1.50\\bin\\mysqld.exe")) << run.Text(mmo1);
        EXPECT_EQ(Field(log, "cmd"),
                  "\"" + d + "\\MySQL-5.1.50\\bin\\mysqld\" " + c.verb + " MySQL5_qz");
    }
    ASSERT_TRUE(run.Close());
}

TEST(DbWardenFolders, PasswordResetRunsTheBatchBesideTheProgram)
{
    NamedFolder folder;
    WriteFileText(folder.Dir + "\\resetpass.bat",
                  "@echo off\r\necho cwd=%CD%\r\necho [%*]>args.txt\r\necho.\r\n");
    Session run(folder);
    ASSERT_TRUE(run.Started());
    run.SetText(txtpasswd, "pw7");
    run.Click(btnChagePasswd);
    EXPECT_EQ(ReadFileText(folder.Dir + "\\args.txt"), "[MySQL-5.1.50 pw7]\r\n") << run.Text(mmo1);
    std::vector<std::string> log = run.Log();
    ASSERT_GE(log.size(), 2u) << run.Text(mmo1);
    EXPECT_EQ(Lower(log[1]), Lower("cwd=" + folder.Dir));
    EXPECT_EQ(run.Text(txtOldPasswd), "pw7");
    ASSERT_TRUE(run.Close());
}

}  // namespace
