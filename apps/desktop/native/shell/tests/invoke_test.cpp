// The page's invoke messages: carried to the dispatcher as one call, answered exactly once.
#include "qor_zelvar_native/shell/invoke.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "qor_zelvar_platform/json_value.hpp"

namespace qor_zelvar_native::shell {
namespace {

namespace json = qor_zelvar_platform::json;

// What the fake dispatchers saw; tests run one at a time on one thread.
struct Seen {
  int calls = 0;
  std::string name;
  // Stays empty until a dispatcher has run, so "not called" can't be mistaken for a JSON null.
  std::optional<json::Kind> args_kind;
  std::size_t args_size = 0;
};

// The fake dispatchers are plain functions that receive only the call, so they reach the record
// through this one static object.
Seen& seen() {
  static Seen record;
  return record;
}

// The name is copied into a string, so the record stays readable after the call and its message
// are gone.
void note(const Call& call) {
  Seen& record = seen();
  ++record.calls;
  record.name = std::string(call.name);
  record.args_kind = call.args.kind();
  record.args_size = call.args.size();
}

// Settles the call three times, with the rejection last, to show that later answers of either kind
// are dropped.
bool resolves_twice(const Call& call) {
  note(call);
  call.responder.resolve(R"({"first":true})");
  call.responder.resolve(R"({"second":true})");
  call.responder.reject(R"("late")");
  return true;
}

bool rejects_with_text(const Call& call) {
  note(call);
  call.responder.reject(R"("invalid base64 payload")");
  return true;
}

// Returning true claims the command as known although the responder was never used.
bool never_answers(const Call& call) {
  note(call);
  return true;
}

// Returning false is how a dispatcher says that it has no such command; the caller then writes the
// error.
bool knows_nothing(const Call& call) {
  note(call);
  return false;
}

class InvokeMessage : public testing::Test {
 protected:
  // The record outlives each test, so it must be cleared here or the call counts would add up.
  void SetUp() override { seen() = Seen{}; }
  [[nodiscard]] std::string answer(std::string_view message, CommandDispatcher dispatcher) const {
    return answer_invoke_message(message, dispatcher, app_, chooser_);
  }
  const AppHandle app_ = AppHandle::with_config_dir("/nonexistent/qz-shell-test");
  const NullChooser chooser_;
};

class MalformedInvokeMessage : public InvokeMessage, public testing::WithParamInterface<std::string_view> {};

TEST_P(MalformedInvokeMessage, IsRejectedWithATextAndReachesNoCommand) {
  const std::string text = answer(GetParam(), &resolves_twice);
  EXPECT_TRUE(text.starts_with(R"({"err":"invalid invoke message: )")) << text;
  EXPECT_EQ(seen().calls, 0);
  // The refusal must itself be valid JSON, even where the error text needs escaping.
  EXPECT_TRUE(json::parse(text).has_value()) << text;
}

// Covers text that doesn't parse, top-level values other than an object, a cmd that is absent or
// not a string, and extra text after a complete object.
INSTANTIATE_TEST_SUITE_P(NotAnObjectWithAStringCmd, MalformedInvokeMessage,
                         testing::Values("", "not json", "{\"cmd\":", "[]", "42", "\"zero_footprint_status\"", "null",
                                         "{}", R"({"cmd":5})", R"({"cmd":null})", R"({"cmd":["a"]})", R"({"args":{}})",
                                         R"({"cmd":"a"} trailing)"));

// The message is 7 characters long and breaks off where the value should start, hence column 7.
TEST_F(InvokeMessage, NamesTheJsonErrorOfAMessageThatDoesNotParse) {
  EXPECT_EQ(answer("{\"cmd\":", &resolves_twice),
            R"({"err":"invalid invoke message: EOF while parsing a value at line 1 column 7"})");
}

TEST_F(InvokeMessage, AnUnknownCommandIsRejectedWithTheShellsText) {
  EXPECT_EQ(answer(R"({"cmd":"no_such_command","args":{}})", &knows_nothing),
            R"({"err":"command no_such_command not found"})");
  // The dispatcher was really asked: the error comes from its false result, not from a check made
  // beforehand.
  EXPECT_EQ(seen().calls, 1);
}

// Names are matched exactly, and the error repeats the name as sent, including its trailing blank.
TEST_F(InvokeMessage, TheRealDispatcherRejectsNamesThatDifferByCaseOrABlank) {
  for (const std::string_view name : {"Zero_footprint_status", "zero_footprint_status ", "ZERO_FOOTPRINT_STATUS"}) {
    const std::string message = R"({"cmd":")" + std::string(name) + R"(","args":{}})";
    EXPECT_EQ(answer(message, &dispatch_command), R"({"err":"command )" + std::string(name) + R"( not found"})");
  }
}

TEST_F(InvokeMessage, OnlyTheFirstSettlementIsAnswered) {
  EXPECT_EQ(answer(R"({"cmd":"anything","args":{"a":1}})", &resolves_twice), R"({"ok":{"first":true}})");
  EXPECT_EQ(seen().calls, 1);
  EXPECT_EQ(seen().name, "anything");
}

// The body is already JSON, quotes included, so it goes under "err" as it is; quoting it again
// would give the page a string within a string.
TEST_F(InvokeMessage, ARejectionPassesTheBodysValueUnchanged) {
  EXPECT_EQ(answer(R"({"cmd":"unseal_v2_payload","args":{}})", &rejects_with_text),
            R"({"err":"invalid base64 payload"})");
}

// The page waits for a reply, so a command that is known but leaves its responder unused still has
// to produce an error.
TEST_F(InvokeMessage, ACommandThatGivesNoAnswerIsStillAnsweredOnce) {
  EXPECT_EQ(answer(R"({"cmd":"quiet_command","args":{}})", &never_answers),
            R"({"err":"the command quiet_command gave no answer"})");
}

TEST_F(InvokeMessage, MissingArgumentsReachTheCommandAsAnEmptyObject) {
  static_cast<void>(answer(R"({"cmd":"anything"})", &resolves_twice));
  EXPECT_EQ(seen().args_kind, json::Kind::Object);
  EXPECT_EQ(seen().args_size, 0u);
}

TEST_F(InvokeMessage, ArgumentsThatAreNotAnObjectReachTheBridgeAsTheyAre) {
  // The bridge's own argument rules then refuse them by key.
  static_cast<void>(answer(R"({"cmd":"anything","args":[1,2]})", &resolves_twice));
  EXPECT_EQ(seen().args_kind, json::Kind::Array);
  // With the real dispatcher, a string in place of the arguments object fails on the first key the
  // command looks up, and the error names that key.
  const std::string text = answer(R"({"cmd":"create_reverse_inbox_token","args":"inbox"})", &dispatch_command);
  EXPECT_TRUE(text.starts_with(R"({"err":"invalid args `inboxId` for command `create_reverse_inbox_token`)")) << text;
}

TEST(HostScript, NamesTheHostObjectTheChannelsAndTheDragAttribute) {
  const std::string script = host_script();
  EXPECT_EQ(script.find('@'), std::string::npos);
  // The names are taken from the shared constants, so renaming one without carrying it into the
  // script fails here.
  for (const std::string_view name : {kHostObjectName, kInvokeChannel, kDragChannel, kDragRegionAttribute}) {
    EXPECT_NE(script.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace qor_zelvar_native::shell
