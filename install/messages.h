#pragma once
// Every text the install run shows, as code page 1251 bytes. Questions are
// built by plain concatenation: a leading piece, a name or path, a closing
// piece; no punctuation is added. A test pins every byte. The refusals of the
// package and of the package source live with the package reader and come in
// through package/messages.h, so including this header gives every text of
// the run.

#include <string_view>

#include "package/messages.h"

namespace ztrx::messages {

// Questions of the old version search.
// "Не могу открыть файл " (Cannot open file )
inline constexpr std::string_view kQuestionCannotOpen = "\xCD\xE5 \xEC\xEE\xE3\xF3 \xEE\xF2\xEA\xF0\xFB\xF2\xFC \xF4\xE0\xE9\xEB ";
// "\r\nПродолжить?" (Continue?)
inline constexpr std::string_view kQuestionContinueSuffix = "\r\n\xCF\xF0\xEE\xE4\xEE\xEB\xE6\xE8\xF2\xFC?";
// "Не могу прочитать исходный файл " (Cannot read the source file )
inline constexpr std::string_view kQuestionCannotReadSource = "\xCD\xE5 \xEC\xEE\xE3\xF3 \xEF\xF0\xEE\xF7\xE8\xF2\xE0\xF2\xFC \xE8\xF1\xF5\xEE\xE4\xED\xFB\xE9 \xF4\xE0\xE9\xEB ";
// "\r\nОн будет пропущен. Продолжить?" (It will be skipped. Continue?)
inline constexpr std::string_view kQuestionSourceSkippedSuffix = "\r\n\xCE\xED \xE1\xF3\xE4\xE5\xF2 \xEF\xF0\xEE\xEF\xF3\xF9\xE5\xED. \xCF\xF0\xEE\xE4\xEE\xEB\xE6\xE8\xF2\xFC?";
// "Не могу найти исходный файл (" (Cannot find the source file ()
inline constexpr std::string_view kQuestionCannotFindSource = "\xCD\xE5 \xEC\xEE\xE3\xF3 \xED\xE0\xE9\xF2\xE8 \xE8\xF1\xF5\xEE\xE4\xED\xFB\xE9 \xF4\xE0\xE9\xEB (";
// ") или старую версию для обновления " () or an old version for updating )
inline constexpr std::string_view kQuestionOrOldVersionFor = ") \xE8\xEB\xE8 \xF1\xF2\xE0\xF0\xF3\xFE \xE2\xE5\xF0\xF1\xE8\xFE \xE4\xEB\xFF \xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xFF ";
// ".\r\n Будет пропущено. Продолжить?" (. It will be skipped. Continue?)
inline constexpr std::string_view kQuestionWillBeSkippedSuffix = ".\r\n \xC1\xF3\xE4\xE5\xF2 \xEF\xF0\xEE\xEF\xF3\xF9\xE5\xED\xEE. \xCF\xF0\xEE\xE4\xEE\xEB\xE6\xE8\xF2\xFC?";

// Questions of the file replacement.
// "Не могу создать резервную копию " (Cannot create a backup copy of )
inline constexpr std::string_view kQuestionCannotBackUp = "\xCD\xE5 \xEC\xEE\xE3\xF3 \xF1\xEE\xE7\xE4\xE0\xF2\xFC \xF0\xE5\xE7\xE5\xF0\xE2\xED\xF3\xFE \xEA\xEE\xEF\xE8\xFE ";
// "\r\nРезервирование не будет выполнено. Продолжить?" (No backup will be made. Continue?)
inline constexpr std::string_view kQuestionNoBackupSuffix = "\r\n\xD0\xE5\xE7\xE5\xF0\xE2\xE8\xF0\xEE\xE2\xE0\xED\xE8\xE5 \xED\xE5 \xE1\xF3\xE4\xE5\xF2 \xE2\xFB\xEF\xEE\xEB\xED\xE5\xED\xEE. \xCF\xF0\xEE\xE4\xEE\xEB\xE6\xE8\xF2\xFC?";
// "Не могу создать новую версию " (Cannot create the new version of )
inline constexpr std::string_view kQuestionCannotWriteNew = "\xCD\xE5 \xEC\xEE\xE3\xF3 \xF1\xEE\xE7\xE4\xE0\xF2\xFC \xED\xEE\xE2\xF3\xFE \xE2\xE5\xF0\xF1\xE8\xFE ";
// "\r\nФайл будет пропущен. Продолжить?" (The file will be skipped. Continue?)
inline constexpr std::string_view kQuestionFileSkippedSuffix = "\r\n\xD4\xE0\xE9\xEB \xE1\xF3\xE4\xE5\xF2 \xEF\xF0\xEE\xEF\xF3\xF9\xE5\xED. \xCF\xF0\xEE\xE4\xEE\xEB\xE6\xE8\xF2\xFC?";

// The result report.
// "Были проблемы с обновлением файлов: " (There were problems updating files: )
inline constexpr std::string_view kReportProblems = "\xC1\xFB\xEB\xE8 \xEF\xF0\xEE\xE1\xEB\xE5\xEC\xFB \xF1 \xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xE5\xEC \xF4\xE0\xE9\xEB\xEE\xE2: ";
// "Следующие файлы были добавлены или обновлены: " (The following files were added or updated: )
inline constexpr std::string_view kReportUpdated = "\xD1\xEB\xE5\xE4\xF3\xFE\xF9\xE8\xE5 \xF4\xE0\xE9\xEB\xFB \xE1\xFB\xEB\xE8 \xE4\xEE\xE1\xE0\xE2\xEB\xE5\xED\xFB \xE8\xEB\xE8 \xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xFB: ";
// "Не было обновлено ни одного файла." (Not a single file was updated.)
inline constexpr std::string_view kReportNothingUpdated = "\xCD\xE5 \xE1\xFB\xEB\xEE \xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xEE \xED\xE8 \xEE\xE4\xED\xEE\xE3\xEE \xF4\xE0\xE9\xEB\xE0.";

}  // namespace ztrx::messages
