// Pins every text of the install run byte for byte: each code page 1251
// constant must equal the Russian text it stands for.
#include <gtest/gtest.h>

#include "install/messages.h"
#include "platform/cp1251.h"

namespace ztrx {
namespace {

// Pairs a constant as the installer holds it with the same text written here as UTF-8. The two are
// compared byte for byte, so the view must cover exactly the text.
struct PinnedText {
  std::string_view constant;
  const char* utf8;
};

TEST(Messages, EveryTextIsItsRussianOriginalInCodePage1251) {
  using namespace messages;
  // Each constant is pinned once. A constant left out of this table goes unchecked, and the order
  // of the rows carries no meaning.
  const PinnedText kTexts[] = {
      {kQuestionCannotOpen, "Не могу открыть файл "},
      {kQuestionContinueSuffix, "\r\nПродолжить?"},
      {kQuestionCannotReadSource, "Не могу прочитать исходный файл "},
      {kQuestionSourceSkippedSuffix, "\r\nОн будет пропущен. Продолжить?"},
      {kQuestionCannotFindSource, "Не могу найти исходный файл ("},
      {kQuestionOrOldVersionFor, ") или старую версию для обновления "},
      {kQuestionWillBeSkippedSuffix, ".\r\n Будет пропущено. Продолжить?"},
      {kQuestionCannotBackUp, "Не могу создать резервную копию "},
      {kQuestionNoBackupSuffix, "\r\nРезервирование не будет выполнено. Продолжить?"},
      {kQuestionCannotWriteNew, "Не могу создать новую версию "},
      {kQuestionFileSkippedSuffix, "\r\nФайл будет пропущен. Продолжить?"},
      {kReportProblems, "Были проблемы с обновлением файлов: "},
      {kReportUpdated, "Следующие файлы были добавлены или обновлены: "},
      {kReportNothingUpdated, "Не было обновлено ни одного файла."},
      {kMessageUnknownMethod, "Неизвестный метод сжатия!"},
      {kMessageInvalidUpdateFile, "Неверный файл обновления."},
      {kMessageInvalidPath, "Неверный путь."},
      {kMessageOutOfMemory, "Недостаточно памяти."},
      {kMessageFileNotFound, "Файл не найден: "},
      {kMessageDirectoryNotFound, "Каталог не найден: "},
  };
  for (const PinnedText& text : kTexts) {
    // Converts the UTF-8 original to code page 1251. An empty result means the conversion failed,
    // and the ASSERT then stops the test, naming the text.
    std::optional<std::string> expected = Utf8ToCp1251(text.utf8);
    ASSERT_TRUE(expected.has_value()) << text.utf8;
    // Compared as bytes, so a wrong letter, a dropped "\r\n" or a stray space fails. The streamed
    // UTF-8 text names the row that differs.
    EXPECT_EQ(text.constant, *expected) << text.utf8;
  }
}

}  // namespace
}  // namespace ztrx
