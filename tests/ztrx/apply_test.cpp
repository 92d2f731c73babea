// ztrx apply: installers and bare packages, the answer options and the JSON
// Lines log.

#include <gtest/gtest.h>

#include "tests/ztrx/cli_test_support.h"

namespace ztrx::cli::testing {
namespace {

using packer::testing::ReadTree;
using packer::testing::WriteTree;
using writer::ContentBuilder;
using writer::Instruction;

// Each test gets a fresh target folder under the fixture's dir for apply to write into.
class ApplyTest : public CliTest {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir / "target"); }
};

TEST_F(ApplyTest, InstallsTheNamesInUtf8FromAnInstallerAndLogsTheBoxes) {
  // "файл.txt" in code page 1251.
  const std::string name = "\xF4\xE0\xE9\xEB.txt";
  Bytes package = writer::CompressedPackage(writer::AsSpan(ContentBuilder().AddWholeFile(name, writer::AsSpan("data")).Take()));
  // The package is appended to the stub, giving an installer that carries its own data.
  std::string installer = Write("setup.exe", writer::AppendPackage(writer::AsSpan(Stub()), writer::AsSpan(package)));
  Ran ran = RunZtrx({"apply", "--log", dir / "log.jsonl", installer, dir / "target"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  // The file lands on disk under the UTF-8 form of the code page 1251 name.
  EXPECT_EQ(ReadTree(dir / "target").at("файл.txt"), "data");
  // The log keeps the message box's CRLF as escaped \r\n inside the JSON string.
  EXPECT_EQ(Read("log.jsonl"),
            "{\"box\": \"message\", \"text\": \"Следующие файлы были добавлены или обновлены: \\r\\nфайл.txt\"}\n");
  // Standard output shows the same message with the CRLF as a plain newline.
  EXPECT_NE(ran.out.find("Следующие файлы были добавлены или обновлены: \nфайл.txt"), std::string::npos) << ran.out;
}

TEST_F(ApplyTest, AnswersComeFromTheFileInAnyLetterCaseAndThenNo) {
  // Each delta entry leads to a question that names its file, as the log check shows; d.txt comes
  // last.
  Bytes content = ContentBuilder()
                      .AddDeltaFromSame("a.txt", writer::AsSpan("zz"), {Instruction::Insert("a")})
                      .AddDeltaFromSame("b.txt", writer::AsSpan("zz"), {Instruction::Insert("b")})
                      .AddDeltaFromSame("c.txt", writer::AsSpan("zz"), {Instruction::Insert("c")})
                      .AddWholeFile("d.txt", writer::AsSpan("d"))
                      .Take();
  std::string package = Write("p.bin", writer::StoredPackage(writer::AsSpan(content)));
  // Two yes answers in mixed case with blanks around them. The empty line is skipped, and once the
  // file runs out the answer is no, so c.txt gets no.
  std::string answers = WriteText("answers", "YES\n\n  Yes \r\n");
  Ran ran = RunZtrx({"apply", "--answers", answers, "--log", dir / "log.jsonl", package, dir / "target"});
  EXPECT_EQ(ran.status, 1);
  std::string log = Read("log.jsonl");
  const std::string expected[] = {"(a.txt)", "\"answer\": \"yes\"", "(b.txt)", "\"answer\": \"yes\"", "(c.txt)",
                                  "\"answer\": \"no\""};
  std::size_t at = 0;
  for (const std::string& part : expected) {
    // Searching from the previous match makes the parts count only in this order.
    at = log.find(part, at);
    ASSERT_NE(at, std::string::npos) << part << " in order in\n" << log;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "target/d.txt"));  // No stopped the run

  // --yes answers every question, so d.txt is written, yet the run still exits with 1.
  EXPECT_EQ(RunZtrx({"apply", "--yes", package, dir / "target"}).status, 1);  // problems listed
  EXPECT_TRUE(std::filesystem::exists(dir / "target/d.txt"));
  std::string sound = Write("ok.bin", writer::StoredPackage(writer::AsSpan(ContentBuilder().AddWholeFile("d.txt", writer::AsSpan("d")).Take())));
  // A package that asks nothing succeeds even with --no, since no answer is ever needed.
  EXPECT_EQ(RunZtrx({"apply", "--no", sound, dir / "target"}).status, 0);
}

}  // namespace
}  // namespace ztrx::cli::testing
