#include "package/pack_options.h"

#include <array>

namespace package {

namespace {

using json::BindError;
using json::Field;
using json::Node;
using json::Presence;

template <class Record>
PackOptions& pack_part(Record& record) {
  if constexpr (std::is_same_v<Record, PackOptions>) {
    return record;
  } else {
    return record.pack;
  }
}

template <class Record, bool PackOptions::*member>
std::expected<void, BindError> read_flag(const Node& node, Record& record) {
  auto value = json::read_bool(node);
  if (!value) return std::unexpected(value.error());
  pack_part(record).*member = *value;
  return {};
}

template <class Record>
std::expected<void, BindError> read_patterns(const Node& node, Record& record) {
  auto value = json::read_string_list(node);
  if (!value) return std::unexpected(value.error());
  pack_part(record).unpack_patterns = std::move(*value);
  return {};
}

template <std::optional<std::string> PackAndSignOptions::*member>
std::expected<void, BindError> read_text(const Node& node, PackAndSignOptions& record) {
  auto value = json::read_optional_string(node);
  if (!value) return std::unexpected(value.error());
  record.*member = std::move(*value);
  return {};
}

template <class Record>
constexpr std::array<Field<Record>, 4> pack_fields() {
  return {{
      {"includeHidden", Presence::Defaulted, &read_flag<Record, &PackOptions::include_hidden>},
      {"followSymlinks", Presence::Defaulted, &read_flag<Record, &PackOptions::follow_symlinks>},
      {"sortByPath", Presence::Defaulted, &read_flag<Record, &PackOptions::sort_by_path>},
      {"unpackPatterns", Presence::Defaulted, &read_patterns<Record>},
  }};
}

constexpr auto kPackFields = pack_fields<PackOptions>();
constexpr json::Schema<PackOptions> kPackSchema{"struct PackOptions", kPackFields};

constexpr std::array<Field<PackAndSignOptions>, 6> kPackAndSignFields = [] {
  const auto base = pack_fields<PackAndSignOptions>();
  return std::array<Field<PackAndSignOptions>, 6>{{
      base[0],
      base[1],
      base[2],
      base[3],
      {"version", Presence::Optional, &read_text<&PackAndSignOptions::version>},
      {"buildId", Presence::Optional, &read_text<&PackAndSignOptions::build_id>},
  }};
}();
constexpr json::Schema<PackAndSignOptions> kPackAndSignSchema{"struct PackAndSignOptions", kPackAndSignFields};

}  // namespace

std::expected<PackOptions, BindError> read_pack_options(const Node& value) { return json::bind(value, kPackSchema); }

std::expected<PackAndSignOptions, BindError> read_pack_and_sign_options(const Node& value) {
  return json::bind(value, kPackAndSignSchema);
}

std::expected<std::optional<PackOptions>, BindError> read_pack_options_arg(const Node& value) {
  if (value.kind == json::Kind::Null) return std::optional<PackOptions>{};
  auto options = read_pack_options(value);
  if (!options) return std::unexpected(options.error());
  return std::optional<PackOptions>{std::move(*options)};
}

std::expected<std::optional<PackAndSignOptions>, BindError> read_pack_and_sign_options_arg(const Node& value) {
  if (value.kind == json::Kind::Null) return std::optional<PackAndSignOptions>{};
  auto options = read_pack_and_sign_options(value);
  if (!options) return std::unexpected(options.error());
  return std::optional<PackAndSignOptions>{std::move(*options)};
}

}  // namespace package
