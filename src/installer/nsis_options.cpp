#include "installer/nsis_options.h"

#include <array>

#include "json/binder.h"

namespace installer {

namespace {

using json::BindError;
using json::Field;
using json::Node;
using json::Presence;
using json::Schema;

template <class T, std::string T::*member>
std::expected<void, BindError> text_field(const Node& node, T& record) {
  auto value = json::read_string(node);
  if (!value) return std::unexpected(value.error());
  record.*member = std::move(*value);
  return {};
}

template <class T, std::vector<std::string> T::*member>
std::expected<void, BindError> text_list_field(const Node& node, T& record) {
  auto value = json::read_string_list(node);
  if (!value) return std::unexpected(value.error());
  record.*member = std::move(*value);
  return {};
}

template <bool NsisOptions::*member>
std::expected<void, BindError> bool_field(const Node& node, NsisOptions& record) {
  auto value = json::read_bool(node);
  if (!value) return std::unexpected(value.error());
  record.*member = *value;
  return {};
}

constexpr std::array<Field<NsisWebView2Options>, 2> kWebView2Fields{{
    {"mode", Presence::Defaulted, &text_field<NsisWebView2Options, &NsisWebView2Options::mode>},
    {"minVersion", Presence::Defaulted, &text_field<NsisWebView2Options, &NsisWebView2Options::minVersion>},
}};
constexpr Schema<NsisWebView2Options> kWebView2Schema{"struct NsisWebView2Options", kWebView2Fields};

constexpr std::array<Field<FileAssociation>, 2> kAssociationFields{{
    {"ext", Presence::Defaulted, &text_field<FileAssociation, &FileAssociation::ext>},
    {"description", Presence::Defaulted, &text_field<FileAssociation, &FileAssociation::description>},
}};
constexpr Schema<FileAssociation> kAssociationSchema{"struct FileAssociation", kAssociationFields};

std::expected<void, BindError> read_level(const Node& node, NsisOptions& record) {
  auto value = json::read_u32(node);
  if (!value) return std::unexpected(value.error());
  record.compressionLevel = *value;
  return {};
}

std::expected<void, BindError> read_webview2(const Node& node, NsisOptions& record) {
  NsisWebView2Options value;
  if (auto r = json::bind_into(node, kWebView2Schema, value, false); !r) return std::unexpected(r.error());
  record.webview2 = std::move(value);
  return {};
}

std::expected<void, BindError> read_associations(const Node& node, NsisOptions& record) {
  if (node.kind != json::Kind::Array) return std::unexpected(json::invalid_type(node, "a sequence"));
  std::vector<FileAssociation> list;
  list.reserve(node.items.size());
  for (const Node& item : node.items) {
    FileAssociation entry;
    if (auto r = json::bind_into(item, kAssociationSchema, entry, false); !r) return std::unexpected(r.error());
    list.push_back(std::move(entry));
  }
  record.fileAssociations = std::move(list);
  return {};
}

constexpr std::array<Field<NsisOptions>, 16> kOptionFields{{
    {"appDir", Presence::Defaulted, &text_field<NsisOptions, &NsisOptions::appDir>},
    {"mainExe", Presence::Defaulted, &text_field<NsisOptions, &NsisOptions::mainExe>},
    {"appName", Presence::Defaulted, &text_field<NsisOptions, &NsisOptions::appName>},
    {"appVersion", Presence::Defaulted, &text_field<NsisOptions, &NsisOptions::appVersion>},
    {"appId", Presence::Defaulted, &text_field<NsisOptions, &NsisOptions::appId>},
    {"iconPath", Presence::Defaulted, &text_field<NsisOptions, &NsisOptions::iconPath>},
    {"outputDir", Presence::Defaulted, &text_field<NsisOptions, &NsisOptions::outputDir>},
    {"installDir", Presence::Defaulted, &text_field<NsisOptions, &NsisOptions::installDir>},
    {"installScope", Presence::Defaulted, &text_field<NsisOptions, &NsisOptions::installScope>},
    {"languages", Presence::Defaulted, &text_list_field<NsisOptions, &NsisOptions::languages>},
    {"createDesktopShortcut", Presence::Defaulted, &bool_field<&NsisOptions::createDesktopShortcut>},
    {"createStartMenuShortcut", Presence::Defaulted, &bool_field<&NsisOptions::createStartMenuShortcut>},
    {"excludeFiles", Presence::Defaulted, &text_list_field<NsisOptions, &NsisOptions::excludeFiles>},
    {"compressionLevel", Presence::Defaulted, &read_level},
    {"webview2", Presence::Defaulted, &read_webview2},
    {"fileAssociations", Presence::Defaulted, &read_associations},
}};
constexpr Schema<NsisOptions> kOptionsSchema{"struct NsisOptions", kOptionFields};

}  // namespace

std::expected<NsisOptions, std::string> read_nsis_options(const json::Node& value) {
  auto record = json::bind(value, kOptionsSchema);
  if (!record) return std::unexpected(json::to_text(record.error()));
  return std::move(*record);
}

}  // namespace installer
