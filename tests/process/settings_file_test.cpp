// A settings file written the way a deployment writes it: the stored values come from the
// built zarvic-encode, and the options step must give back the clear connection settings.
#include <gtest/gtest.h>

#include <string>

#include "config/command_line.h"
#include "config/run_options.h"
#include "support/zarvic_process.h"

namespace zarvic {
namespace {

using testing::StoredForm;
using testing::TWorkDir;

TEST(SettingsFileTest, StoredValuesFromZarvicEncodeGiveCompleteSettings) {
  struct {
    const char* level;
    bool storeServerAndFile;
  } cases[] = {{"1", false}, {"2", true}, {"0", false}};
  const std::string password = "pa$$ w\xF6rd=;\"x";  // blanks, "=", quotes, a WIN1250 letter
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    TWorkDir dir;
    const bool userEnciphered = std::string(c.level) != "0";
    std::string settings = "[DB]\r\n";
    settings +=
        "Server=" + (c.storeServerAndFile ? StoredForm("db.example.lan") : "db.example.lan");
    settings += "\r\nFileName=" +
                (c.storeServerAndFile ? StoredForm("/srv/db/app.fdb") : "/srv/db/app.fdb");
    settings += "\r\nUserName=" + (userEnciphered ? StoredForm("INSTALLER") : "INSTALLER");
    settings += "\r\nPasswd=" + StoredForm(password + "\n") + "\r\n";  // one line feed is dropped
    dir.WriteFile("conn.ini", settings);

    TTextList options;
    SplitCmdLine(options, DefaultSwitchSet(),
                 std::string("zarvic -ini=conn -e=") + c.level + " -upd=K");
    TRunPlan run;
    ReadOptions(options, dir.Path(), run);
    DecipherSettings(run.connection);
    EXPECT_EQ(run.connection.server, "db.example.lan");
    EXPECT_EQ(run.connection.databaseFile, "/srv/db/app.fdb");
    EXPECT_EQ(run.connection.userName, "INSTALLER");
    EXPECT_EQ(run.connection.password, password);

    // The built program gets as far as well: with nothing asked for it ends with 0.
    EXPECT_EQ(testing::RunZarvic(dir, {"-ini=conn", std::string("-e=") + c.level}).exitStatus, 0);
  }
}

}  // namespace
}  // namespace zarvic
