#include "installer/nsis_languages.h"

#include <algorithm>
#include <array>

namespace installer {

namespace {

// A fixed list rather than a look into the compiler's folder: the folder holds whatever is put
// there, and a name read from it would still have to be checked as a file name. A test keeps
// this list equal to the folder Debian installs.
constexpr std::array<std::string_view, 67> kLanguages{
    "Afrikaans", "Albanian", "Arabic", "Armenian", "Asturian", "Basque", "Belarusian", "Bosnian", "Breton",
    "Bulgarian", "Catalan", "Corsican", "Croatian", "Czech", "Danish", "Dutch", "English", "Esperanto",
    "Estonian", "Farsi", "Finnish", "French", "Galician", "Georgian", "German", "Greek", "Hebrew", "Hindi",
    "Hungarian", "Icelandic", "Indonesian", "Irish", "Italian", "Japanese", "Korean", "Kurdish", "Latvian",
    "Lithuanian", "Luxembourgish", "Macedonian", "Malay", "Mongolian", "Norwegian", "NorwegianNynorsk",
    "Pashto", "Polish", "Portuguese", "PortugueseBR", "Romanian", "Russian", "ScotsGaelic", "Serbian",
    "SerbianLatin", "SimpChinese", "Slovak", "Slovenian", "Spanish", "SpanishInternational", "Swedish",
    "Tatar", "Thai", "TradChinese", "Turkish", "Ukrainian", "Uzbek", "Vietnamese", "Welsh",
};
static_assert(std::ranges::is_sorted(kLanguages));

struct Translation {
  std::string_view language;
  std::string_view text;
};

constexpr std::array<Translation, 14> kDesktopShortcut{{
    {"SimpChinese", "创建桌面快捷方式"},
    {"TradChinese", "建立桌面捷徑"},
    {"English", "Create a desktop shortcut"},
    {"Japanese", "デスクトップにショートカットを作成する"},
    {"Korean", "바탕 화면에 바로 가기 만들기"},
    {"German", "Verknüpfung auf dem Desktop erstellen"},
    {"French", "Créer un raccourci sur le bureau"},
    {"Spanish", "Crear un acceso directo en el escritorio"},
    {"SpanishInternational", "Crear un acceso directo en el escritorio"},
    {"Italian", "Crea un collegamento sul desktop"},
    {"Portuguese", "Criar um atalho no ambiente de trabalho"},
    {"PortugueseBR", "Criar um atalho na área de trabalho"},
    {"Russian", "Создать ярлык на рабочем столе"},
    {"Ukrainian", "Створити ярлик на робочому столі"},
}};

}  // namespace

std::string_view desktop_shortcut_text(std::string_view language) {
  for (const auto& translation : kDesktopShortcut) {
    if (translation.language == language) return translation.text;
  }
  return "Create a desktop shortcut";
}

std::span<const std::string_view> nsis_languages() { return kLanguages; }

bool is_nsis_language(std::string_view name) { return std::ranges::binary_search(kLanguages, name); }

}  // namespace installer
