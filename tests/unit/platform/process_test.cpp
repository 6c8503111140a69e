// Contract of the process facade, against fake programs on PATH.
#include "platform/process.h"

#include "platform/files.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "support/fake_programs.h"
#include "support/harness.h"

namespace quillfen::platform {
namespace {

namespace fs = std::filesystem;
using testing::FakePrograms;
using testing::TempDir;

// Each test gets a fresh FakePrograms, whose recorded calls the tests inspect, and a fresh TempDir
// for working folders and files.
class ProcessTest : public ::testing::Test {
 protected:
  FakePrograms fakes;
  TempDir dir;
};

TEST_F(ProcessTest, RunCapturedFindsTheProgramOnPathAndPassesEachArgumentWhole) {
  fakes.add("tool");
  const fs::path work = dir.path() / "work folder";
  fs::create_directories(work);
  // Covers an empty argument, embedded blanks, an embedded double quote, a single quote and a
  // trailing backslash. Each one must reach the fake as a single, unchanged argument.
  const std::vector<std::string> args = {"plain", "", "two words", "quote \" inside", "O'Brien", "trailing\\"};

  const auto run = run_captured({"tool", args, work, create_flags::kNoWindow});

  ASSERT_TRUE(run) << run.error().message();
  const auto calls = fakes.calls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].program, "tool");
  EXPECT_EQ(calls[0].args, args);
  // Both paths go through canonical(), so a temp path reached through a link or spelled
  // differently still compares equal.
  EXPECT_EQ(fs::canonical(calls[0].cwd), fs::canonical(work));
}

TEST_F(ProcessTest, RunCapturedGivesAnEmptyStandardInputAndCapturesBothOutputs) {
  struct Case {
    int exit_code;
    std::string out, err;
  };
  // The cases cover output on neither stream, output on both, a non-zero exit with non-ASCII error
  // text, and output without a final newline.
  const Case cases[] = {{0, "", ""}, {0, "listing\n", "warning\n"}, {3, "", "失败了\n"}, {1, "partial", ""}};
  fakes.add("tool");
  // The fake is given input to inherit. The empty stdin_text checked at the end therefore shows
  // that run_captured gives the child an empty input of its own instead of passing the caller's
  // on.
  fakes.set_inherited_stdin("the caller's input\n");
  for (const auto& c : cases) {
    // answer takes code, err, out: the reverse of the out, err order of the Case fields.
    fakes.answer("tool", c.exit_code, c.err, c.out);
    const auto run = run_captured({"tool", {}});
    ASSERT_TRUE(run) << run.error().message();
    // exit_code is unsigned, so the expected int is cast before comparing.
    EXPECT_EQ(run->exit_code, static_cast<std::uint32_t>(c.exit_code));
    EXPECT_EQ(run->out, c.out);
    EXPECT_EQ(run->err, c.err);
  }
  for (const auto& call : fakes.calls()) EXPECT_EQ(call.stdin_text, "");
}

TEST_F(ProcessTest, RunCapturedKeepsTheCallersWorkingFolderWhenNoneIsGiven) {
  fakes.add("tool");
  ASSERT_TRUE(run_captured({"tool", {}}));
  // With no folder in the spec, the child's folder equals this process's current folder.
  EXPECT_EQ(fs::canonical(fakes.calls().at(0).cwd), fs::canonical(fs::current_path()));
}

TEST_F(ProcessTest, AProgramThatCannotBeStartedIsTheSystemsError) {
  const fs::path refused = dir.path() / "setup.exe";  // not a program this system can run
  // The file holds text rather than a runnable program, so starting it must fail.
  testing::write_file(refused, "MZ not really a program");
  // There are three ways to fail: a name found nowhere, a file the system cannot run, and a known
  // fake given a working folder that does not exist.
  const ProcessSpec specs[] = {
      {"absent-program", {}}, {refused, {}}, {"tool-in-a-missing-folder", {}, dir.path() / "gone"}};
  // Registering this fake makes the program findable, so only the missing folder can cause its
  // failure.
  fakes.add("tool-in-a-missing-folder");
  for (const auto& spec : specs) {
    const auto run = run_captured(spec);
    ASSERT_FALSE(run) << spec.program;
    // run_captured must fail with non-empty system text, and start_detached must fail with a
    // non-zero code, for every spec.
    EXPECT_FALSE(os_error_text(run.error()).empty());
    const auto started = start_detached(spec);
    ASSERT_FALSE(started) << spec.program;
    EXPECT_NE(started.error().value(), 0);
  }
  // No fake recorded a call, so none of the three failures started a program.
  EXPECT_TRUE(fakes.calls().empty());
}

TEST_F(ProcessTest, StartDetachedReturnsWhileTheProgramRunsAndLeavesItTheCallersInput) {
  const fs::path release = dir.path() / "release";
  // The fake holds until the release file exists. Creating that file only after start_detached has
  // returned shows the call did not wait for the program.
  fakes.add_waiting("installer", release);
  const fs::path work = dir.path() / "w";
  fs::create_directories(work);

  // The empty argument and the one with a blank must arrive whole on the detached path too.
  ASSERT_TRUE(start_detached({"installer", {"/c", "start", "", "x y"}, work}));
  testing::write_file(release, "");  // only now may the program go on: nobody waited for it

  // A detached program finishes on its own time, so the test waits for its recorded call instead
  // of reading calls() at once.
  const auto calls = fakes.wait_for_calls(1);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].stdin_text, "released");
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"/c", "start", "", "x y"}));
  EXPECT_EQ(fs::canonical(calls[0].cwd), fs::canonical(work));
}

TEST_F(ProcessTest, StartDetachedInheritsStandardInput) {
  fakes.add("viewer");
  // run_captured gives its child empty input, but a detached child reads the caller's input.
  fakes.set_inherited_stdin("from the caller\n");
  ASSERT_TRUE(start_detached({"viewer", {}}));
  const auto calls = fakes.wait_for_calls(1);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].stdin_text, "from the caller\n");
}

TEST_F(ProcessTest, TheObserverSeesEachSpecWithItsFlags) {
  fakes.add("tool");
  std::vector<std::uint32_t> flags;
  // Records the creation_flags of each spec the observer sees. Exactly two are recorded: kNoWindow
  // from the first run_captured and kDefault from start_detached, whose spec leaves the flags
  // unset. The third run comes after the observer is reset with an empty function, so it adds
  // nothing.
  set_process_observer([&](const ProcessSpec& spec) { flags.push_back(spec.creation_flags); });
  ASSERT_TRUE(run_captured({"tool", {}, std::nullopt, create_flags::kNoWindow}));
  ASSERT_TRUE(start_detached({"tool", {}}));
  set_process_observer({});
  ASSERT_TRUE(run_captured({"tool", {}}));
  EXPECT_EQ(flags, (std::vector<std::uint32_t>{create_flags::kNoWindow, create_flags::kDefault}));
  // Waits for all three calls, the detached one included, so every child has run before the test
  // ends.
  fakes.wait_for_calls(3);
}

TEST(CommandLine, QuotesEmptyArgumentsAndThoseWithBlanks) {
  struct Case {
    std::vector<std::u16string> args;
    std::u16string line;
  };
  const Case cases[] = {
      {{}, uR"("cmd")"},
      {{u"/c", u"start", u"", u"C:\\Temp\\setup.cmd"}, uR"("cmd" /c start "" C:\Temp\setup.cmd)"},
      {{u"C:\\Program Files\\x.msi"}, uR"("cmd" "C:\Program Files\x.msi")"},
      {{u"tab\there"}, u"\"cmd\" \"tab\there\""},
      {{u"say \"hi\""}, uR"("cmd" "say \"hi\"")"},
      {{u"a\\\"b"}, uR"("cmd" a\\\"b)"},
      {{u"ends with\\"}, uR"("cmd" "ends with\\")"},
      {{u"no\\blank\\"}, uR"("cmd" no\blank\)"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_command_line(u"cmd", c.args), c.line);
}

// The result is false on success and true on failure, like an error code. An existing target is
// replaced whole, so the longer old text leaves no tail. A new target is created. A missing source
// leaves the target as it was.
TEST(FileCopy, CopiesAndReplacesButNeedsASource) {
  TempDir dir;
  const fs::path from = dir.path() / "from.txt", to = dir.path() / "to.txt";
  testing::write_file(from, "new bytes");
  testing::write_file(to, "old, longer content");
  EXPECT_FALSE(copy_file_replacing(from, to));
  EXPECT_EQ(testing::read_file(to), "new bytes");
  EXPECT_FALSE(copy_file_replacing(from, dir.path() / "fresh.txt"));
  EXPECT_EQ(testing::read_file(dir.path() / "fresh.txt"), "new bytes");
  EXPECT_TRUE(copy_file_replacing(dir.path() / "missing", to));
  EXPECT_EQ(testing::read_file(to), "new bytes");
}

}  // namespace
}  // namespace quillfen::platform
