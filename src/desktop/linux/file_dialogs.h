#pragma once
// The page's open and save dialogs, as GTK's native file choosers (the desktop portal's dialog
// where one runs). Test builds can answer them from a queue instead, so that a window test needs
// no person.

#include <expected>
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace gtk_shell {

using DialogDone = std::function<void(std::expected<nlohmann::ordered_json, std::string>)>;

// Shows an open (`save` false) or save dialog for `args` ({title?, directory?, multiple?,
// defaultPath?, filters?: [{name, extensions}]}) over `parent`, on the loop thread, and calls
// `done` there with the chosen path (a list of paths for "multiple"), or null when cancelled.
// The dialog is titled `title`, else by its kind. It starts at `defaultPath`: in that folder, on
// that file in its folder, or, for a save dialog, in its folder with its name proposed; a folder
// dialog without one starts in the home folder. A save dialog asks before it overwrites a file.
void show_file_dialog(GtkWindow* parent, const nlohmann::json& args, bool save, DialogDone done);

// Test builds only: from now on every dialog takes, instead of showing, the next value of
// `answers` (a JSON array of the values the dialog calls answer), and null once they are used up.
void answer_dialogs_from(nlohmann::json answers);

// Test builds only: from now on every dialog that is shown appends to `file`, as it closes, one
// JSON line of what its chooser holds then: {title, action ("open", "folder" or "save"), folder
// (the current folder, or null), name (what accepting would choose then: the selected file, or the
// current folder of a folder dialog; the name field of a save dialog; or null)}.
void record_dialogs_to(std::string file);

}  // namespace gtk_shell
