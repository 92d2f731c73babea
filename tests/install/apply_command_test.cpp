// ztrx apply: installers and bare packages, answer options, the JSON Lines
// log and the exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tools/package_writer/package_writer.h"
#include "tests/install/temp_directory.h"
#include "tools/ztrx/command.h"

namespace ztrx {
namespace {

using writer::Bytes;
using writer::ContentBuilder;
using writer::Instruction;

// Both overloads only view existing storage. The string_view one reinterprets the characters as
// bytes, so a literal passes its characters without the terminating NUL.
ByteSpan SpanOf(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }
ByteSpan SpanOf(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// Each test gets a fresh temporary `work` folder. The input files, the answers file and the log
// are written into `work` itself, next to `target`, so `target` holds only what the install
// writes.
class ApplyCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(target()); }
  std::filesystem::path target() const { return work.path() / "target"; }
  std::string Input(const std::string& name, const Bytes& bytes) const {
    std::string path = (work.path() / name).string();
    writer::WriteFileBytes(path, SpanOf(bytes));
    return path;
  }
  // Clearing both streams first means each call's checks see only that run's output. The "apply"
  // subcommand is put in front, and cli::Run's exit status is returned unchanged.
  int Apply(std::vector<std::string> args) {
    out.str("");
    err.str("");
    args.insert(args.begin(), "apply");
    return cli::Run(args, out, err);
  }
  // Reads the whole log as raw bytes so that escaped sequences and UTF-8 text can be compared
  // exactly; a log that was never written reads as an empty string.
  std::string Log() const {
    std::ifstream in(work.path() / "log.jsonl", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string LogPath() const { return (work.path() / "log.jsonl").string(); }

  testing::TempDirectory work;
  std::ostringstream out;
  std::ostringstream err;
};

// The package is compressed and appended to a minimal PE image, so the command must find it inside
// an installer. The stored name must reach the disk as UTF-8. The log keeps the message's line
// break escaped as \r\n, while standard output shows a plain \n.
TEST_F(ApplyCommandTest, InstallsTheNamesInUtf8FromAnInstallerAndLogsTheBoxes) {
  // "файл.txt" in code page 1251.
  const std::string name = "\xF4\xE0\xE9\xEB.txt";
  Bytes package = writer::CompressedPackage(SpanOf(ContentBuilder().AddWholeFile(name, SpanOf("data")).Take()));
  Bytes installer = writer::AppendPackage(SpanOf(writer::MinimalPeImage({{".text", 0, 0x400}})), SpanOf(package));
  EXPECT_EQ(Apply({"--log", LogPath(), Input("setup.exe", installer), target().string()}), 0) << err.str();
  std::ifstream file(target() / "файл.txt");
  EXPECT_TRUE(file.good());
  EXPECT_EQ(Log(),
            "{\"box\": \"message\", \"text\": \"Следующие файлы были добавлены или обновлены: \\r\\nфайл.txt\"}\n");
  EXPECT_NE(out.str().find("Следующие файлы были добавлены или обновлены: \nфайл.txt"), std::string::npos);
}

// The target is empty, so neither old version is there and each delta entry asks a question. The
// file's one "yes" answers the first (a.txt). With the file used up, the second (b.txt) gets "no",
// which stops the run before c.txt and gives exit status 1.
TEST_F(ApplyCommandTest, AnswersComeFromTheFileAndThenNo) {
  Bytes content = ContentBuilder()
                      .AddDeltaFromSame("a.txt", SpanOf("zz"), {Instruction::Insert("a")})
                      .AddDeltaFromSame("b.txt", SpanOf("zz"), {Instruction::Insert("b")})
                      .AddWholeFile("c.txt", SpanOf("c"))
                      .Take();
  std::string package = Input("p.bin", writer::StoredPackage(SpanOf(content)));
  std::string answers = (work.path() / "answers").string();
  std::ofstream(answers) << "yes\n";
  EXPECT_EQ(Apply({"--answers", answers, "--log", LogPath(), package, target().string()}), 1);
  std::string log = Log();
  EXPECT_NE(log.find("(a.txt)"), std::string::npos);
  EXPECT_NE(log.find("\"answer\": \"yes\"}\n{\"box\": \"question\""), std::string::npos);
  EXPECT_NE(log.find("(b.txt)"), std::string::npos);
  EXPECT_NE(log.find("\"answer\": \"no\"}"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(target() / "c.txt"));  // No stopped the run

  // With every question answered yes, both delta files are skipped and the run goes on to c.txt.
  EXPECT_EQ(Apply({"--yes", package, target().string()}), 1);  // problems listed
  EXPECT_TRUE(std::filesystem::exists(target() / "c.txt"));
  // A package with only a whole file asks nothing, so --no is never consulted and the run ends
  // with 0.
  EXPECT_EQ(Apply({"--no", Input("ok.bin", writer::StoredPackage(SpanOf(ContentBuilder().AddWholeFile("c.txt", SpanOf("c")).Take()))),
                   target().string()}),
            0);
}

// Statuses: 3 when the package is refused, 2 for bad usage (no target, both --yes and --no, an
// answers file with an unknown word), and 4 when the target folder or the input file does not
// exist.
TEST_F(ApplyCommandTest, ExitStatusTellsRefusalAndUsageApart) {
  std::string refused = Input("bad.bin", Bytes{0x05, 0x00});
  EXPECT_EQ(Apply({"--yes", refused, target().string()}), 3);
  // The refusal is also reported to the user on standard output.
  EXPECT_NE(out.str().find("Неизвестный метод сжатия!"), std::string::npos);
  EXPECT_EQ(Apply({"--yes", refused}), 2);
  EXPECT_EQ(Apply({"--yes", "--no", refused, target().string()}), 2);
  EXPECT_EQ(Apply({"--yes", refused, (work.path() / "missing").string()}), 4);
  EXPECT_EQ(Apply({"--yes", (work.path() / "missing.bin").string(), target().string()}), 4);
  std::string answers = (work.path() / "answers").string();
  std::ofstream(answers) << "maybe\n";
  EXPECT_EQ(Apply({"--answers", answers, refused, target().string()}), 2);
}

}  // namespace
}  // namespace ztrx
