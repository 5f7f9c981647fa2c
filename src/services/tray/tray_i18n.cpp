/*
 * Turns a locale code into the words the tray menu and its tooltips show, from two tables fixed in
 * the code: one holds a whole row of texts per language, the other only the mini bar entry. The
 * two functions that take a locale walk their tables in the same three steps, so both tables need
 * the same set of keys; otherwise one menu could mix two languages. Nothing changes a table once
 * it is built, and callers get references or views into it, not copies.
 */
#include "tray/tray_i18n.h"

namespace vellumio::tray {

const std::map<std::string, TrayStrings, std::less<>>& tray_translations() {
  // Every row keeps the product's name as its idle tooltip; "..." is three full stops and
  // "…" the single character U+2026, as each language's menu has always shown them.
  static const std::string kIdle = "Vellumio";
  // Each row fills TrayStrings by position, in the order the fields are declared: the tooltips for
  // recording, idle, meeting and transcribing come after settings, and the unload text is last.
  // All the fields are strings, so two swapped texts still compile and only show up on screen.
  // std::less<> lets find take a string_view without building a std::string.
  static const std::map<std::string, TrayStrings, std::less<>> table = {
      {"ar",
       {"إلغاء", "نسخ آخر نص تم تفريغه", "فتح لوحة المرافق", "إنهاء", "...الإعدادات",
        "Recording dictation", kIdle, "Meeting in progress", "Transcribing…", "تفريغ النموذج"}},
      {"cs",
       {"Zrušit", "Zkopírovat poslední přepis", "Otevřít doprovodný panel", "Ukončit",
        "Nastavení...", "Nahrávám diktování", kIdle, "Probíhá schůzka", "Přepisuji…",
        "Uvolnit model"}},
      {"de",
       {"Abbrechen", "Letzte Transkription kopieren", "Begleiter-Panel öffnen", "Beenden",
        "Einstellungen...", "Diktat wird aufgezeichnet", kIdle, "Meeting läuft",
        "Wird transkribiert…", "Modell entladen"}},
      {"en",
       {"Cancel", "Copy Last Transcript", "Open companion panel", "Quit", "Settings...",
        "Recording dictation", kIdle, "Meeting in progress", "Transcribing…", "Unload Model"}},
      {"es",
       {"Cancelar", "Copiar la última transcripción", "Abrir panel de compañero", "Salir",
        "Configuración...", "Grabando dictado", kIdle, "Reunión en curso", "Transcribiendo…",
        "Descargar modelo"}},
      {"fr",
       {"Annuler", "Copier la dernière transcription", "Ouvrir le panneau compagnon", "Quitter",
        "Paramètres...", "Enregistrement de dictée", kIdle, "Réunion en cours", "Transcription…",
        "Décharger le modèle"}},
      {"it",
       {"Annulla", "Copia l'ultima trascrizione", "Apri il pannello compagno", "Esci",
        "Impostazioni...", "Registrazione della dettatura", kIdle, "Riunione in corso",
        "Trascrizione…", "Scarica modello"}},
      {"ja",
       {"キャンセル", "最新の文字起こしをコピー", "コンパニオンパネルを開く", "終了", "設定...",
        "Recording dictation", kIdle, "Meeting in progress", "Transcribing…",
        "モデルをアンロード"}},
      {"ko",
       {"취소", "마지막 녹음 내용 복사", "동반 패널 열기", "종료", "설정...", "Recording dictation",
        kIdle, "Meeting in progress", "Transcribing…", "모델 언로드"}},
      {"pl",
       {"Anuluj", "Kopiuj ostatnią transkrypcję", "Otwórz panel towarzyszący", "Zamknij",
        "Ustawienia...", "Recording dictation", kIdle, "Meeting in progress", "Transcribing…",
        "Zwolnij model"}},
      {"pt",
       {"Cancelar", "Copiar última transcrição", "Abrir painel companheiro", "Sair",
        "Configurações...", "A gravar ditado", kIdle, "Reunião em curso", "A transcrever…",
        "Descarregar modelo"}},
      {"ru",
       {"Отмена", "Скопировать последнюю транскрипцию", "Открыть панель помощника", "Выход",
        "Настройки...", "Recording dictation", kIdle, "Meeting in progress", "Transcribing…",
        "Выгрузить модель"}},
      {"tr",
       {"İptal", "Son transkripti kopyala", "Yardımcı paneli aç", "Çıkış", "Ayarlar...",
        "Recording dictation", kIdle, "Meeting in progress", "Transcribing…", "Modeli boşalt"}},
      {"uk",
       {"Скасувати", "Скопіювати останню транскрипцію", "Відкрити супутню панель", "Вийти",
        "Налаштування...", "Запис диктування", kIdle, "Триває зустріч", "Розшифровуємо…",
        "Вивантажити модель"}},
      {"vi",
       {"Hủy", "Sao chép bản chép lời mới nhất", "Mở bảng đồng hành", "Thoát", "Cài đặt...",
        "Recording dictation", kIdle, "Meeting in progress", "Transcribing…", "Dỡ mô hình"}},
      {"zh",
       {"取消", "复制最新转录", "打开随附面板", "退出", "设置...", "Recording dictation", kIdle,
        "Meeting in progress", "Transcribing…", "卸载模型"}},
      {"zh-TW",
       {"取消", "複製最新轉錄", "開啟隨附面板", "結束", "設定...", "Recording dictation", kIdle,
        "Meeting in progress", "Transcribing…", "卸載模型"}},
  };
  return table;
}

const TrayStrings& tray_strings_for(std::string_view locale) {
  const auto& table = tray_translations();
  // The whole code is tried first because zh-TW has its own row: cutting first would find zh and
  // never reach it.
  if (auto it = table.find(locale); it != table.end()) return it->second;
  // Either separator ends the language part, and the first one counts: de-CH-1996 is cut at index
  // 2 to de. A code without a separator, the empty one included, skips the second lookup.
  const size_t cut = locale.find_first_of("_-");
  if (cut != std::string_view::npos) {
    if (auto it = table.find(locale.substr(0, cut)); it != table.end()) return it->second;
  }
  // at throws std::out_of_range for a missing key, so the "en" row must stay in the table. DE in
  // capitals, for example, matches no row, has nothing to cut and ends here.
  return table.at("en");
}

// The view points into the static table below, so callers may keep it; a table local to the call
// would leave it dangling.
std::string_view mini_bar_item_text(std::string_view locale) {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"ar", "الشريط المصغّر"}, {"cs", "Mini lišta"},  {"de", "Mini-Leiste"}, {"en", "Mini Bar"},
      {"es", "Minibarra"},     {"fr", "Mini-barre"},  {"it", "Mini barra"},  {"ja", "ミニバー"},
      {"ko", "미니 바"},       {"pl", "Mini pasek"},  {"pt", "Minibarra"},   {"ru", "Мини-панель"},
      {"tr", "Mini çubuk"},    {"uk", "Міні-панель"}, {"vi", "Thanh mini"},  {"zh", "迷你栏"},
      {"zh-TW", "迷你列"},
  };
  // The steps must stay those of tray_strings_for: pt-BR misses here, is cut to pt and gives
  // "Minibarra", beside the menu texts of the same pt row.
  if (auto it = table.find(locale); it != table.end()) return it->second;
  const size_t cut = locale.find_first_of("_-");
  if (cut != std::string_view::npos) {
    if (auto it = table.find(locale.substr(0, cut)); it != table.end()) return it->second;
  }
  return table.at("en");
}

}  // namespace vellumio::tray
