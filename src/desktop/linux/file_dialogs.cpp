#include "desktop/linux/file_dialogs.h"

#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <system_error>

namespace gtk_shell {

namespace {

std::optional<std::deque<nlohmann::ordered_json>> test_answers;
std::string test_record;

std::string text_field(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

bool flag_field(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

void add_filters(GtkFileChooser* chooser, const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return;
  for (const auto& filter : args["filters"]) {
    if (!filter.is_object()) continue;
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, text_field(filter, "name").c_str());
    if (filter.contains("extensions") && filter["extensions"].is_array()) {
      for (const auto& extension : filter["extensions"]) {
        if (!extension.is_string()) continue;
        const std::string ext = extension.get<std::string>();
        gtk_file_filter_add_pattern(gtk_filter, ext == "*" ? "*" : ("*." + ext).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

// Where the dialog starts. A folder dialog starts in the field's folder; an open dialog shows the
// field's file chosen in its folder; a save dialog starts in the proposed file's folder with its
// name. A dialog without a folder of its own starts in the home folder. GTK would start a save
// dialog in the folder the program was started from, and a folder or open dialog in its "Recent"
// view: that view has no current folder to accept, so GTK keeps a folder dialog's accept button
// insensitive until a folder is clicked, a path typed into the location field cannot be chosen,
// and a file is only found among the recently used ones.
void set_start(GtkFileChooser* chooser, const std::string& path, GtkFileChooserAction action) {
  std::error_code ec;
  const std::filesystem::path p(path);
  const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  if (!path.empty() && std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  if (!path.empty() && action == GTK_FILE_CHOOSER_ACTION_OPEN && std::filesystem::is_regular_file(p, ec) &&
      gtk_file_chooser_set_filename(chooser, p.c_str())) {
    return;
  }
  bool placed = false;
  if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) {
    placed = gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  }
  if (!placed) gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  if (save && p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
}

// Test builds: one JSON line per dialog, what its chooser holds as it closes. (GTK sets the
// chooser's folder only once it has looked the folder up, after the dialog is shown.)
void record_dialog(GtkFileChooserNative* dialog, GtkFileChooserAction action) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  nlohmann::ordered_json line{{"title", nullptr}, {"action", nullptr}, {"folder", nullptr}, {"name", nullptr}};
  if (const char* title = gtk_native_dialog_get_title(GTK_NATIVE_DIALOG(dialog))) line["title"] = title;
  line["action"] = action == GTK_FILE_CHOOSER_ACTION_SAVE            ? "save"
                   : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "folder"
                                                                     : "open";
  if (char* folder = gtk_file_chooser_get_current_folder(chooser)) {
    line["folder"] = folder;
    g_free(folder);
  }
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    if (char* name = gtk_file_chooser_get_current_name(chooser)) {
      line["name"] = name;
      g_free(name);
    }
  } else if (char* file = gtk_file_chooser_get_filename(chooser)) {
    line["name"] = file;
    g_free(file);
  }
  std::string text;
  try {
    text = line.dump() + "\n";
  } catch (const nlohmann::json::exception&) {
    return;  // a name that is not UTF-8
  }
  if (std::FILE* file = std::fopen(test_record.c_str(), "a")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
}

struct PendingDialog {
  GtkFileChooserNative* dialog;
  GtkFileChooserAction action;
  bool multiple;
  DialogDone done;
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  nlohmann::ordered_json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    if (pending->multiple) {
      answer = nlohmann::ordered_json::array();
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* item = names; item != nullptr; item = item->next) {
        answer.push_back(static_cast<const char*>(item->data));
      }
      g_slist_free_full(names, g_free);
    } else if (char* name = gtk_file_chooser_get_filename(chooser)) {
      answer = name;
      g_free(name);
    }
  }
  if (!test_record.empty()) record_dialog(pending->dialog, pending->action);
  DialogDone done = std::move(pending->done);
  g_object_unref(pending->dialog);
  delete pending;
  done(std::move(answer));
}

}  // namespace

void record_dialogs_to(std::string file) { test_record = std::move(file); }

void answer_dialogs_from(nlohmann::json answers) {
  test_answers.emplace();
  if (answers.is_array()) {
    for (auto& answer : answers) test_answers->push_back(std::move(answer));
  }
}

void show_file_dialog(GtkWindow* parent, const nlohmann::json& args, bool save, DialogDone done) {
  const bool directory = !save && flag_field(args, "directory");
  const bool multiple = !save && flag_field(args, "multiple");
  const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  // The page names what it asks for; a dialog it does not name says what kind it is.
  std::string title = text_field(args, "title");
  if (title.empty()) title = save ? "保存文件" : directory ? "选择文件夹" : "选择文件";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, args);
  set_start(chooser, text_field(args, "defaultPath"), action);
  if (test_answers) {
    g_object_unref(dialog);
    nlohmann::ordered_json answer = nullptr;
    if (!test_answers->empty()) {
      answer = std::move(test_answers->front());
      test_answers->pop_front();
    }
    done(std::move(answer));
    return;
  }
  auto* pending = new PendingDialog{dialog, action, multiple, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace gtk_shell
