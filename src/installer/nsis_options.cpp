/*
 * Turns the JSON options into an NsisOptions by means of constant tables that pair each key with
 * the member it fills and the reader for its kind. The nested records have tables of their own,
 * which the outer table reaches through its readers, so a single json::bind call covers the whole
 * value. The caller gets either the filled record or an error text, not a half-read record.
 */
#include "installer/nsis_options.h"

#include <array>

#include "json/binder.h"

namespace installer {

namespace {

using json::BindError;
using json::Field;
using json::field_reader;
using json::Node;
using json::Presence;
using json::read_bool;
using json::read_string;
using json::read_string_list;
using json::read_u32;
using json::Schema;

constexpr std::array<Field<NsisWebView2Options>, 2> kWebView2Fields{{
    {"mode", Presence::Defaulted, &field_reader<&NsisWebView2Options::mode, read_string>},
    {"minVersion", Presence::Defaulted, &field_reader<&NsisWebView2Options::min_version, read_string>},
}};
constexpr Schema<NsisWebView2Options> kWebView2Schema{"struct NsisWebView2Options", kWebView2Fields};

constexpr std::array<Field<FileAssociation>, 2> kAssociationFields{{
    {"ext", Presence::Defaulted, &field_reader<&FileAssociation::ext, read_string>},
    {"description", Presence::Defaulted, &field_reader<&FileAssociation::description, read_string>},
}};
constexpr Schema<FileAssociation> kAssociationSchema{"struct FileAssociation", kAssociationFields};

// Makes one function of two nested reads, the list and the record for each element, because
// field_reader takes its reader as a template argument.
std::expected<std::vector<FileAssociation>, BindError> read_associations(const Node& node) {
  return json::read_list<FileAssociation>(node, json::read_record<FileAssociation, kAssociationSchema, false>);
}

// The row order counts when the options come as an array: element 0 is appDir, 13 is
// compressionLevel, 15 is fileAssociations. A row put in the middle would shift those after it.
// Each row is Defaulted, so an empty object is accepted and leaves the member defaults.
constexpr std::array<Field<NsisOptions>, 16> kOptionFields{{
    {"appDir", Presence::Defaulted, &field_reader<&NsisOptions::app_dir, read_string>},
    {"mainExe", Presence::Defaulted, &field_reader<&NsisOptions::main_exe, read_string>},
    {"appName", Presence::Defaulted, &field_reader<&NsisOptions::app_name, read_string>},
    {"appVersion", Presence::Defaulted, &field_reader<&NsisOptions::app_version, read_string>},
    {"appId", Presence::Defaulted, &field_reader<&NsisOptions::app_id, read_string>},
    {"iconPath", Presence::Defaulted, &field_reader<&NsisOptions::icon_path, read_string>},
    {"outputDir", Presence::Defaulted, &field_reader<&NsisOptions::output_dir, read_string>},
    {"installDir", Presence::Defaulted, &field_reader<&NsisOptions::install_dir, read_string>},
    {"installScope", Presence::Defaulted, &field_reader<&NsisOptions::install_scope, read_string>},
    {"languages", Presence::Defaulted, &field_reader<&NsisOptions::languages, read_string_list>},
    {"createDesktopShortcut", Presence::Defaulted, &field_reader<&NsisOptions::create_desktop_shortcut, read_bool>},
    {"createStartMenuShortcut", Presence::Defaulted, &field_reader<&NsisOptions::create_start_menu_shortcut, read_bool>},
    {"excludeFiles", Presence::Defaulted, &field_reader<&NsisOptions::exclude_files, read_string_list>},
    {"compressionLevel", Presence::Defaulted, &field_reader<&NsisOptions::compression_level, read_u32>},
    {"webview2", Presence::Defaulted,
     &field_reader<&NsisOptions::webview2, json::read_record<NsisWebView2Options, kWebView2Schema, false>>},
    {"fileAssociations", Presence::Defaulted, &field_reader<&NsisOptions::file_associations, read_associations>},
}};
constexpr Schema<NsisOptions> kOptionsSchema{"struct NsisOptions", kOptionFields};

}  // namespace

std::expected<NsisOptions, std::string> read_nsis_options(const json::Node& value) {
  auto record = json::bind(value, kOptionsSchema);
  // Callers see only text, so the reader's error type does not reach the interface of this
  // function.
  if (!record) return std::unexpected(json::to_text(record.error()));
  // Moves the strings and vectors out instead of copying them.
  return std::move(*record);
}

}  // namespace installer
