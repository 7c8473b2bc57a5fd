// The file-dialog commands on the fake shell: the dialog each one asks for and its answers.
#include "commands/dialog_commands.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace drovanel {
namespace {

using platform::FileDialogSpec;

// Each test dispatches through the program's table on the fake shell. The shell's `dialogs` list
// holds every dialog asked for until `answer_dialog` settles it, and the oldest open dialog is
// answered first, as the two-dialog test shows.
class DialogCommands : public testing::CommandFixture {};

// Each case opens one dialog, checks its whole spec, then cancels it. The list must therefore be
// empty again before the next case, or the size check of 1 fails.
TEST_F(DialogCommands, EachCommandAsksForItsDialog) {
  struct Case {
    const char* command;
    nlohmann::json args;
    FileDialogSpec::Kind kind;
    std::string filter;
    std::vector<std::string> extensions;
    std::string default_name;
    std::string default_extension;
  };
  const Case cases[] = {
      {"pick_program",
       nlohmann::json::object(),
       FileDialogSpec::Kind::Open,
       "程序",
       {"exe", "bat", "cmd", "lnk"},
       "",
       ""},
      {"pick_save_path",
       {{"defaultName", "日报 宏.dvx"}},
       FileDialogSpec::Kind::Save,
       "Drovanel 宏文件",
       {"dvx"},
       "日报 宏.dvx",
       "dvx"},
      {"pick_import_path",
       nlohmann::json::object(),
       FileDialogSpec::Kind::Open,
       "Drovanel 宏文件",
       {"dvx", "json"},
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // `call_later` returns the reply slot without waiting, because the answer only comes from the
    // dialog's callback.
    auto reply = call_later(c.command, c.args);
    ASSERT_EQ(shell_.dialogs.size(), 1u);
    EXPECT_FALSE(*reply) << "the answer waits for the dialog";
    const FileDialogSpec& spec = shell_.dialogs.front().spec;
    EXPECT_EQ(spec.kind, c.kind);
    ASSERT_EQ(spec.filters.size(), 1u) << "one filter, no entry for all files";
    EXPECT_EQ(spec.filters[0].name, c.filter);
    EXPECT_EQ(spec.filters[0].extensions, c.extensions);
    EXPECT_EQ(spec.default_name, c.default_name);
    EXPECT_EQ(spec.default_extension, c.default_extension);
    EXPECT_EQ(spec.asker, "main") << "the window whose page asked";
    // No path stands for a cancelled dialog, which answers as a success holding JSON null rather
    // than as a failure.
    shell_.answer_dialog(std::nullopt);
    ASSERT_TRUE(*reply);
    EXPECT_TRUE((*reply)->ok);
    EXPECT_EQ((*reply)->json, "null") << "cancel answers null";
  }
}

// Besides the extensions, the filter carries these MIME types, so programs that have none of the
// listed extensions can still match.
TEST_F(DialogCommands, ProgramsWithoutExtensionPassTheFilter) {
  call_later("pick_program");
  ASSERT_EQ(shell_.dialogs.size(), 1u);
  const auto& types = shell_.dialogs.front().spec.filters.at(0).mime_types;
  for (const char* type : {"application/x-executable", "application/x-pie-executable",
                           "application/x-shellscript", "application/x-desktop"}) {
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
  }
  // Cancelled so that the deferred call is settled inside the test.
  shell_.answer_dialog(std::nullopt);
}

// A chosen path is answered as a JSON string. Quotes are escaped, and a byte that is not valid
// UTF-8 is replaced, so "/home/u/\xff.dvx" answers with EF BF BD in place of FF.
TEST_F(DialogCommands, AChosenPathIsAnsweredAsText) {
  struct Case {
    std::string path;
    std::string json;
  };
  const Case cases[] = {
      {"/home/u/宏 \"a\".dvx", R"("/home/u/宏 \"a\".dvx")"},
      {"/home/u/\xff.dvx", "\"/home/u/\xef\xbf\xbd.dvx\""},  // not UTF-8: U+FFFD
  };
  for (const auto& c : cases) {
    auto reply = call_later("pick_import_path");
    shell_.answer_dialog(c.path);
    ASSERT_TRUE(*reply);
    EXPECT_EQ((*reply)->json, c.json);
  }
}

// `defaultName` must be text. A missing key or a number is refused at once as a failure, and no
// dialog is opened.
TEST_F(DialogCommands, SaveWithoutDefaultNameOpensNoDialog) {
  for (const nlohmann::json& args :
       {nlohmann::json::object(), nlohmann::json{{"defaultName", 1}}}) {
    SCOPED_TRACE(args.dump());
    auto reply = call_later("pick_save_path", args);
    ASSERT_TRUE(*reply);
    EXPECT_FALSE((*reply)->ok);
    EXPECT_TRUE(shell_.dialogs.empty());
  }
}

// Each open dialog keeps its own responder, so the first answer goes only to the first call and
// the cancel only to the second.
TEST_F(DialogCommands, TwoDialogsAtOnceAnswerTheirOwnCalls) {
  auto first = call_later("pick_import_path");
  auto second = call_later("pick_save_path", {{"defaultName", "b"}});
  ASSERT_EQ(shell_.dialogs.size(), 2u);
  // `recording_status` runs on the main thread, so its reply is there at once while both dialogs
  // still wait.
  EXPECT_EQ(call("recording_status").json, R"({"recording":false,"playing":false})")
      << "other commands are served while dialogs are open";
  shell_.answer_dialog("/a.dvx");
  shell_.answer_dialog(std::nullopt);
  EXPECT_EQ((*first)->json, "\"/a.dvx\"");
  EXPECT_EQ((*second)->json, "null");
}

}  // namespace
}  // namespace drovanel
