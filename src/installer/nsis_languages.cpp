/*
 * Answers lookups in two constant tables: the language names the installer build accepts, and the
 * installer's own messages in 14 of those languages. The two work apart: is_nsis_language says
 * whether a name may be used, while installer_text turns a name into words and falls back to
 * English when it has no row for it. Position ties the messages together, since kTextNames, the
 * texts of each Translation and the values of InstallerText share one order. The data never
 * changes, so calls need no set-up or order, and the spans and views returned stay valid for the
 * whole run.
 */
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
// is_nsis_language searches by halves, so a name out of order could be in the list and still not
// be found; this stops the build instead. The order is by bytes, and a name that begins another
// comes first: "Serbian" before "SerbianLatin". It also catches a lost entry: if a name is removed
// while the 67 stays, or a missing comma joins two names into one, the array ends in an empty
// string, which sorts before "Welsh" and fails the check. Two equal neighbours would pass.
static_assert(std::ranges::is_sorted(kLanguages));

// Ties each text to its LangString. The rows must follow InstallerText, because installer_text
// uses the enum's value as an index: DesktopShortcut is 0, FolderRightsFailed is 8. The row count
// also sets how many texts a Translation holds. A new text therefore needs an enum value, a row
// here at the same position, and a string at that position in kEnglish, kSpanish and each row
// written out in kTranslations. The template uses the LangString names, so a rename has to be made
// there as well.
constexpr std::array<InstallerTextName, 9> kTextNames{{
    {InstallerText::DesktopShortcut, "BrisoletDesktopShortcut"},
    {InstallerText::ProgramRunning, "BrisoletProgramRunning"},
    {InstallerText::WriteFailedDetail, "BrisoletWriteFailedDetail"},
    {InstallerText::WriteFailed, "BrisoletWriteFailed"},
    {InstallerText::EarlierStays, "BrisoletEarlierStays"},
    {InstallerText::EarlierNeedsAdmin, "BrisoletEarlierNeedsAdmin"},
    {InstallerText::UninstallNeedsAdmin, "BrisoletUninstallNeedsAdmin"},
    {InstallerText::LinkInTarget, "BrisoletLinkInTarget"},
    {InstallerText::FolderRightsFailed, "BrisoletFolderRightsFailed"},
}};

// One language's texts, in the order of InstallerText.
struct Translation {
  // Compared byte for byte with the name asked for, so it must be spelled as in kLanguages.
  // Nothing ties the two lists together: a row named "Brazilian" would compile, yet a request for
  // "PortugueseBR" would miss it and get English.
  std::string_view language;
  // Sized from kTextNames, so one string too many does not compile. One too few does, and leaves
  // the last text empty. A lost comma is enough for that: neighbouring literals without one are
  // joined, as is wanted for a long text split over lines, so two texts would become one and the
  // later ones would move up a place. With the comma after the first text gone, ProgramRunning (1)
  // would give the words meant for WriteFailedDetail (2).
  std::array<std::string_view, kTextNames.size()> texts;
};

// Stands apart from kTranslations because it is used twice: copied in there as the last row, and
// read directly by installer_text when no row matches. It also shows what a translation must carry
// over unchanged: $0 in text 1, $INSTDIR in 2 and 3, $R1 in 4 and 5, $LinkPath in 7, $R0 in 8, and
// ${DISPLAYNAME} in 1, 4, 5 and 6, counted from 0. These may move within the sentence, but with
// another spelling they would no longer name the value the template sets.
constexpr Translation kEnglish{
    "English",
    {
        "Create a desktop shortcut",
        "${DISPLAYNAME} is running ($0). Close it, then click Retry; click Cancel to quit.",
        "Cannot write to the install folder: $INSTDIR",
        "The files in the install folder cannot be written; the installation is not complete: $INSTDIR",
        "The earlier installation of ${DISPLAYNAME} ($R1) could not be uninstalled; the installation is not "
        "complete. Close ${DISPLAYNAME} if it is running and try again; if it still cannot be uninstalled (its "
        "uninstaller is missing or damaged, for example), delete that folder and run this setup again.",
        "The earlier installation of ${DISPLAYNAME} for all users ($R1) is gone, but removing the shortcuts, file "
        "types and uninstall entry it left needs administrator rights; the installation is not complete. Run this "
        "setup again as an administrator.",
        "${DISPLAYNAME} was installed for all users; uninstalling it needs administrator rights.",
        "The install folder holds a link that this setup did not make; the installation is not complete: $LinkPath",
        "The access rights of the new install folder cannot be set; the installation is not complete: $R0",
    },
};

// NSIS's two Spanish languages are both Spain's (traditional and modern sort order).
constexpr std::array<std::string_view, kTextNames.size()> kSpanish{
    "Crear un acceso directo en el escritorio",
    "${DISPLAYNAME} se está ejecutando ($0). Ciérrelo y, a continuación, haga clic en Reintentar; haga clic "
    "en Cancelar para salir.",
    "No se puede escribir en la carpeta de instalación: $INSTDIR",
    "No se pueden escribir los archivos de la carpeta de instalación; la instalación no se ha completado: "
    "$INSTDIR",
    "No se pudo desinstalar la instalación anterior de ${DISPLAYNAME} ($R1); la instalación no se ha "
    "completado. Cierre ${DISPLAYNAME} si se está ejecutando y vuelva a intentarlo; si sigue sin poder "
    "desinstalarse (por ejemplo, porque falta su desinstalador o está dañado), elimine esa carpeta y vuelva "
    "a ejecutar este programa de instalación.",
    "La instalación anterior de ${DISPLAYNAME} para todos los usuarios ($R1) ya no existe, pero para quitar "
    "los accesos directos, los tipos de archivo y la entrada de desinstalación que dejó se necesitan "
    "derechos de administrador; la instalación no se ha completado. Vuelva a ejecutar este programa de "
    "instalación como administrador.",
    "${DISPLAYNAME} se instaló para todos los usuarios; para desinstalarlo se necesitan derechos de "
    "administrador.",
    "La carpeta de instalación contiene un vínculo que no creó este programa de instalación; la instalación "
    "no se ha completado: $LinkPath",
    "No se pueden establecer los derechos de acceso de la nueva carpeta de instalación; la instalación no se "
    "ha completado: $R0",
};

// The rows are not sorted and are searched one by one, so a new row can go anywhere; of two rows
// for one language the first would win. Raise the 14 with each row added, or the table does not
// compile. Both Spanish names take their texts from kSpanish, so a correction there reaches both.
// Button names inside the texts stand in typographic marks, such as “重试” and «Повторить», or in
// square brackets, which keeps the plain double quote out of the script.
constexpr std::array<Translation, 14> kTranslations{{
    {"SimpChinese",
     {
         "创建桌面快捷方式",
         "${DISPLAYNAME} 正在运行 ($0)。请先关闭它，然后点击“重试”；点击“取消”退出。",
         "无法写入安装目录: $INSTDIR",
         "无法写入安装目录中的文件，安装未完成: $INSTDIR",
         "无法卸载此前安装的 ${DISPLAYNAME} ($R1)，安装未完成。请关闭正在运行的 ${DISPLAYNAME} 后重试；"
         "若仍无法卸载（例如其卸载程序已缺失或损坏），请删除该文件夹后重新运行安装程序。",
         "此前为所有用户安装的 ${DISPLAYNAME} ($R1) 已不存在，但移除它留下的快捷方式、文件类型和卸载信息需要"
         "管理员权限，安装未完成。请以管理员身份重新运行安装程序。",
         "${DISPLAYNAME} 是为所有用户安装的，卸载需要管理员权限。",
         "安装目录中有一个不是由本安装程序创建的链接，安装未完成: $LinkPath",
         "无法设置新安装目录的访问权限，安装未完成: $R0",
     }},
    {"TradChinese",
     {
         "建立桌面捷徑",
         "${DISPLAYNAME} 正在執行 ($0)。請先關閉它，然後按一下「重試」；按一下「取消」結束。",
         "無法寫入安裝資料夾: $INSTDIR",
         "無法寫入安裝資料夾中的檔案，安裝未完成: $INSTDIR",
         "無法解除安裝先前安裝的 ${DISPLAYNAME} ($R1)，安裝未完成。請關閉正在執行的 ${DISPLAYNAME} "
         "後再試一次；若仍無法解除安裝（例如其解除安裝程式已遺失或損毀），請刪除該資料夾後重新執行安裝程式。",
         "先前為所有使用者安裝的 ${DISPLAYNAME} ($R1) 已不存在，但移除它留下的捷徑、"
         "檔案類型和解除安裝資訊需要系統管理員權限，安裝未完成。請以系統管理員身分重新執行安裝程式。",
         "${DISPLAYNAME} 是為所有使用者安裝的，解除安裝需要系統管理員權限。",
         "安裝資料夾中有一個不是由本安裝程式建立的連結，安裝未完成: $LinkPath",
         "無法設定新安裝資料夾的存取權限，安裝未完成: $R0",
     }},
    {"Japanese",
     {
         "デスクトップにショートカットを作成する",
         "${DISPLAYNAME} が実行中です ($0)。終了してから [再試行] をクリックしてください。中止するには "
         "[キャンセル] をクリックしてください。",
         "インストール先フォルダーに書き込めません: $INSTDIR",
         "インストール先フォルダー内のファイルに書き込めないため、インストールは完了していません: $INSTDIR",
         "以前にインストールされた ${DISPLAYNAME} ($R1) をアンインストールできなかったため、"
         "インストールは完了していません。${DISPLAYNAME} が実行中の場合は終了してから、"
         "もう一度やり直してください。それでもアンインストールできない場合 "
         "(アンインストーラーが見つからないか破損している場合など) は、そのフォルダーを削除してから、"
         "このセットアップをもう一度実行してください。",
         "すべてのユーザー向けにインストールされていた以前の ${DISPLAYNAME} ($R1) は既にありませんが、"
         "残されたショートカット、ファイルの種類、"
         "およびアンインストール情報を削除するには管理者権限が必要なため、インストールは完了していません。"
         "管理者としてこのセットアップをもう一度実行してください。",
         "${DISPLAYNAME} はすべてのユーザー向けにインストールされています。"
         "アンインストールするには管理者権限が必要です。",
         "インストール先フォルダーに、このセットアップが作成していないリンクがあるため、"
         "インストールは完了していません: $LinkPath",
         "新しいインストール先フォルダーのアクセス許可を設定できないため、インストールは完了していません: "
         "$R0",
     }},
    {"Korean",
     {
         "바탕 화면에 바로 가기 만들기",
         "${DISPLAYNAME}이(가) 실행 중입니다 ($0). 프로그램을 닫은 후 [다시 시도]를 클릭하십시오. 끝내려면 "
         "[취소]를 클릭하십시오.",
         "설치 폴더에 쓸 수 없습니다: $INSTDIR",
         "설치 폴더의 파일에 쓸 수 없어 설치가 완료되지 않았습니다: $INSTDIR",
         "이전에 설치된 ${DISPLAYNAME} ($R1)을(를) 제거할 수 없어 설치가 완료되지 않았습니다. "
         "${DISPLAYNAME}이(가) 실행 중이면 닫은 후 다시 시도하십시오. 그래도 제거할 수 없으면(예: 제거 "
         "프로그램이 없거나 손상된 경우) 해당 폴더를 삭제한 후 이 설치 프로그램을 다시 실행하십시오.",
         "모든 사용자용으로 설치된 이전 ${DISPLAYNAME} ($R1)은(는) 이미 없지만, 남아 있는 바로 가기, 파일 "
         "형식 및 제거 항목을 삭제하려면 관리자 권한이 필요하므로 설치가 완료되지 않았습니다. 관리자 "
         "권한으로 이 설치 프로그램을 다시 실행하십시오.",
         "${DISPLAYNAME}은(는) 모든 사용자용으로 설치되었습니다. 제거하려면 관리자 권한이 필요합니다.",
         "설치 폴더에 이 설치 프로그램이 만들지 않은 링크가 있어 설치가 완료되지 않았습니다: $LinkPath",
         "새 설치 폴더의 액세스 권한을 설정할 수 없어 설치가 완료되지 않았습니다: $R0",
     }},
    {"German",
     {
         "Verknüpfung auf dem Desktop erstellen",
         "${DISPLAYNAME} wird ausgeführt ($0). Schließen Sie das Programm und klicken Sie dann auf "
         "Wiederholen; klicken Sie auf Abbrechen, um das Setup zu beenden.",
         "In den Installationsordner kann nicht geschrieben werden: $INSTDIR",
         "Die Dateien im Installationsordner können nicht geschrieben werden; die Installation ist nicht "
         "abgeschlossen: $INSTDIR",
         "Die frühere Installation von ${DISPLAYNAME} ($R1) konnte nicht deinstalliert werden; die "
         "Installation ist nicht abgeschlossen. Schließen Sie ${DISPLAYNAME}, falls es ausgeführt wird, und "
         "versuchen Sie es erneut. Lässt es sich weiterhin nicht deinstallieren (etwa weil das "
         "Deinstallationsprogramm fehlt oder beschädigt ist), löschen Sie diesen Ordner und führen Sie "
         "dieses Setup erneut aus.",
         "Die frühere Installation von ${DISPLAYNAME} für alle Benutzer ($R1) ist nicht mehr vorhanden, aber "
         "zum Entfernen der zurückgebliebenen Verknüpfungen, Dateitypen und des Deinstallationseintrags sind "
         "Administratorrechte erforderlich; die Installation ist nicht abgeschlossen. Führen Sie dieses "
         "Setup erneut als Administrator aus.",
         "${DISPLAYNAME} wurde für alle Benutzer installiert; zum Deinstallieren sind Administratorrechte "
         "erforderlich.",
         "Der Installationsordner enthält einen Link, der nicht von diesem Setup erstellt wurde; die "
         "Installation ist nicht abgeschlossen: $LinkPath",
         "Die Zugriffsrechte des neuen Installationsordners können nicht festgelegt werden; die Installation "
         "ist nicht abgeschlossen: $R0",
     }},
    {"French",
     {
         "Créer un raccourci sur le bureau",
         "${DISPLAYNAME} est en cours d’exécution ($0). Fermez-le, puis cliquez sur Réessayer ; cliquez sur "
         "Annuler pour quitter.",
         "Impossible d’écrire dans le dossier d’installation : $INSTDIR",
         "Les fichiers du dossier d’installation ne peuvent pas être écrits ; l’installation n’est pas "
         "terminée : $INSTDIR",
         "L’installation précédente de ${DISPLAYNAME} ($R1) n’a pas pu être désinstallée ; l’installation "
         "n’est pas terminée. Fermez ${DISPLAYNAME} s’il est en cours d’exécution et réessayez ; s’il ne "
         "peut toujours pas être désinstallé (par exemple si son programme de désinstallation est manquant "
         "ou endommagé), supprimez ce dossier et exécutez à nouveau ce programme d’installation.",
         "L’installation précédente de ${DISPLAYNAME} pour tous les utilisateurs ($R1) n’existe plus, mais "
         "la suppression des raccourcis, des types de fichiers et de l’entrée de désinstallation qu’elle a "
         "laissés nécessite des droits d’administrateur ; l’installation n’est pas terminée. Exécutez à "
         "nouveau ce programme d’installation en tant qu’administrateur.",
         "${DISPLAYNAME} a été installé pour tous les utilisateurs ; sa désinstallation nécessite des droits "
         "d’administrateur.",
         "Le dossier d’installation contient un lien que ce programme d’installation n’a pas créé ; "
         "l’installation n’est pas terminée : $LinkPath",
         "Les droits d’accès du nouveau dossier d’installation ne peuvent pas être définis ; l’installation "
         "n’est pas terminée : $R0",
     }},
    {"Spanish", kSpanish},
    {"SpanishInternational", kSpanish},
    {"Italian",
     {
         "Crea un collegamento sul desktop",
         "${DISPLAYNAME} è in esecuzione ($0). Chiudere il programma, quindi fare clic su Riprova; fare clic "
         "su Annulla per uscire.",
         "Impossibile scrivere nella cartella di installazione: $INSTDIR",
         "Impossibile scrivere i file nella cartella di installazione; l’installazione non è stata "
         "completata: $INSTDIR",
         "Impossibile disinstallare l’installazione precedente di ${DISPLAYNAME} ($R1); l’installazione non "
         "è stata completata. Chiudere ${DISPLAYNAME} se è in esecuzione e riprovare; se non è ancora "
         "possibile disinstallarlo (ad esempio perché il programma di disinstallazione è mancante o "
         "danneggiato), eliminare la cartella ed eseguire di nuovo questo programma di installazione.",
         "L’installazione precedente di ${DISPLAYNAME} per tutti gli utenti ($R1) non esiste più, ma per "
         "rimuovere i collegamenti, i tipi di file e la voce di disinstallazione rimasti sono necessari i "
         "diritti di amministratore; l’installazione non è stata completata. Eseguire di nuovo questo "
         "programma di installazione come amministratore.",
         "${DISPLAYNAME} è stato installato per tutti gli utenti; per disinstallarlo sono necessari i "
         "diritti di amministratore.",
         "La cartella di installazione contiene un link che non è stato creato da questo programma di "
         "installazione; l’installazione non è stata completata: $LinkPath",
         "Impossibile impostare i diritti di accesso della nuova cartella di installazione; l’installazione "
         "non è stata completata: $R0",
     }},
    {"Portuguese",
     {
         "Criar um atalho no ambiente de trabalho",
         "${DISPLAYNAME} está em execução ($0). Feche-o e, em seguida, clique em Repetir; clique em Cancelar "
         "para sair.",
         "Não é possível escrever na pasta de instalação: $INSTDIR",
         "Não é possível escrever os ficheiros na pasta de instalação; a instalação não está concluída: "
         "$INSTDIR",
         "Não foi possível desinstalar a instalação anterior de ${DISPLAYNAME} ($R1); a instalação não está "
         "concluída. Feche ${DISPLAYNAME} se estiver em execução e tente novamente; se continuar a não ser "
         "possível desinstalá-lo (por exemplo, porque o programa de desinstalação está em falta ou "
         "danificado), elimine essa pasta e execute novamente este programa de configuração.",
         "A instalação anterior de ${DISPLAYNAME} para todos os utilizadores ($R1) já não existe, mas "
         "remover os atalhos, os tipos de ficheiro e a entrada de desinstalação que deixou requer direitos "
         "de administrador; a instalação não está concluída. Execute novamente este programa de configuração "
         "como administrador.",
         "${DISPLAYNAME} foi instalado para todos os utilizadores; desinstalá-lo requer direitos de "
         "administrador.",
         "A pasta de instalação contém uma ligação que não foi criada por este programa de configuração; a "
         "instalação não está concluída: $LinkPath",
         "Não é possível definir os direitos de acesso da nova pasta de instalação; a instalação não está "
         "concluída: $R0",
     }},
    {"PortugueseBR",
     {
         "Criar um atalho na área de trabalho",
         "${DISPLAYNAME} está em execução ($0). Feche-o e clique em Repetir; clique em Cancelar para sair.",
         "Não é possível gravar na pasta de instalação: $INSTDIR",
         "Não é possível gravar os arquivos na pasta de instalação; a instalação não foi concluída: $INSTDIR",
         "Não foi possível desinstalar a instalação anterior de ${DISPLAYNAME} ($R1); a instalação não foi "
         "concluída. Feche ${DISPLAYNAME} se estiver em execução e tente novamente; se ainda não for "
         "possível desinstalá-lo (por exemplo, porque o desinstalador está ausente ou danificado), exclua "
         "essa pasta e execute este instalador novamente.",
         "A instalação anterior de ${DISPLAYNAME} para todos os usuários ($R1) não existe mais, mas remover "
         "os atalhos, os tipos de arquivo e a entrada de desinstalação que ela deixou requer direitos de "
         "administrador; a instalação não foi concluída. Execute este instalador novamente como "
         "administrador.",
         "${DISPLAYNAME} foi instalado para todos os usuários; desinstalá-lo requer direitos de "
         "administrador.",
         "A pasta de instalação contém um link que não foi criado por este instalador; a instalação não foi "
         "concluída: $LinkPath",
         "Não é possível definir os direitos de acesso da nova pasta de instalação; a instalação não foi "
         "concluída: $R0",
     }},
    {"Russian",
     {
         "Создать ярлык на рабочем столе",
         "Программа ${DISPLAYNAME} запущена ($0). Закройте её и нажмите кнопку «Повторить»; для выхода "
         "нажмите «Отмена».",
         "Не удаётся выполнить запись в папку установки: $INSTDIR",
         "Не удаётся записать файлы в папку установки; установка не завершена: $INSTDIR",
         "Не удалось удалить предыдущую установку ${DISPLAYNAME} ($R1); установка не завершена. Закройте "
         "${DISPLAYNAME}, если программа запущена, и повторите попытку; если удалить её по-прежнему не "
         "удаётся (например, программа удаления отсутствует или повреждена), удалите эту папку и снова "
         "запустите программу установки.",
         "Предыдущая установка ${DISPLAYNAME} для всех пользователей ($R1) отсутствует, но для удаления "
         "оставшихся после неё ярлыков, типов файлов и записи для удаления программы требуются права "
         "администратора; установка не завершена. Снова запустите программу установки от имени "
         "администратора.",
         "Программа ${DISPLAYNAME} установлена для всех пользователей; для её удаления требуются права "
         "администратора.",
         "В папке установки находится ссылка, не созданная этой программой установки; установка не "
         "завершена: $LinkPath",
         "Не удаётся задать права доступа к новой папке установки; установка не завершена: $R0",
     }},
    {"Ukrainian",
     {
         "Створити ярлик на робочому столі",
         "Програма ${DISPLAYNAME} запущена ($0). Закрийте її та натисніть кнопку «Повторити»; натисніть "
         "«Скасувати», щоб вийти.",
         "Не вдається записати до папки встановлення: $INSTDIR",
         "Не вдається записати файли до папки встановлення; встановлення не завершено: $INSTDIR",
         "Не вдалося видалити попередню інсталяцію ${DISPLAYNAME} ($R1); встановлення не завершено. Закрийте "
         "${DISPLAYNAME}, якщо програма запущена, і повторіть спробу; якщо видалити її все одно не вдається "
         "(наприклад, програма видалення відсутня або пошкоджена), видаліть цю папку та знову запустіть "
         "програму встановлення.",
         "Попередньої інсталяції ${DISPLAYNAME} для всіх користувачів ($R1) більше немає, але для видалення "
         "залишених нею ярликів, типів файлів і запису для видалення програми потрібні права адміністратора; "
         "встановлення не завершено. Знову запустіть програму встановлення від імені адміністратора.",
         "Програму ${DISPLAYNAME} встановлено для всіх користувачів; для її видалення потрібні права "
         "адміністратора.",
         "У папці встановлення є посилання, яке не було створено цією програмою встановлення; встановлення "
         "не завершено: $LinkPath",
         "Не вдається задати права доступу до нової папки встановлення; встановлення не завершено: $R0",
     }},
    kEnglish,
}};

}  // namespace

// Hands out a view of the table, not a copy. Passing an entry's text value on to installer_text
// gives the other half of a LangString: for "German", the first entry has the name and
// installer_text returns "Verknüpfung auf dem Desktop erstellen".
std::span<const InstallerTextName> installer_texts() { return kTextNames; }

// Finds the language's row and picks the text by its position there. It does not judge the name:
// "Dutch", which is_nsis_language accepts, and "german", which it refuses, both get English, so a
// refusal has to come from is_nsis_language. The words are already script text and must not go
// through quote_run_time: that would turn $INSTDIR into $$INSTDIR, and the user would see the word
// instead of the folder.
std::string_view installer_text(std::string_view language, InstallerText text) {
  // The array access below is not range-checked, so the value must be one of the nine enumerators,
  // 0 to 8. EarlierStays, the fifth, becomes 4.
  const auto index = static_cast<std::size_t>(text);
  // Taken by reference, since a row is a name and nine views and the scan needs no copy. With 14
  // rows a plain scan is enough: "SimpChinese" is found at the first row, "English" at the last.
  for (const auto& translation : kTranslations) {
    // The match is exact, letter case included, and covers the whole name: "Portuguese" does not
    // pick the "PortugueseBR" row, nor the other way round. The view returned points to a string
    // literal, so it does not depend on the memory behind the language argument.
    if (translation.language == language) return translation.texts[index];
  }
  // Reached by names without a row: 53 of the 67 accepted ones, unknown names and an empty one.
  // "English" itself returns from the loop, as the table holds a copy of this row; both ways give
  // the same words. A language gets its own words by gaining a row, with no change here.
  return kEnglish.texts[index];
}

// The names come out sorted and without repeats, so a caller can compare them with another list in
// byte order entry by entry, without sorting them first.
std::span<const std::string_view> nsis_languages() { return kLanguages; }

// Looks at the middle entry and drops the half that cannot hold the name, so 67 entries take about
// seven comparisons; this relies on the order asserted below kLanguages. An empty name, "english"
// and "English.nlf" all give false. The listed names consist of letters alone, so a name with a
// slash, a dot, a dollar sign or a quote cannot pass, and an accepted one can go into the
// MUI_LANGUAGE line without quoting.
bool is_nsis_language(std::string_view name) { return std::ranges::binary_search(kLanguages, name); }

}  // namespace installer
